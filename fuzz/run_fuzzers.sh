#!/bin/bash
# Runs every fuzz target of a CORVANE_FUZZ build for a bounded time, all at
# once, each from the committed seeds (and, for the conversion, the real
# modules of ../shared/modules when that folder is there).
#
#   fuzz/run_fuzzers.sh BUILD_DIR [SECONDS]
#
# New inputs go to a scratch corpus inside BUILD_DIR (kept between runs, so
# a later run starts where the last one stopped); the committed seeds are
# only read. A crash or a violated property is kept in BUILD_DIR/fuzz/findings
# and fails the run; each target's log is printed then.
set -uo pipefail

build=$(realpath "${1:?usage: fuzz/run_fuzzers.sh BUILD_DIR [SECONDS]}")
# Absolute paths throughout: the targets work in a folder of their own.
cd "$(dirname "$0")/.."
src=$(pwd)
seconds=${2:-45}
# Every target the build made (fuzz_<name>), so the list lives in CMake only.
targets=()
for exe in "$build"/fuzz/fuzz_*; do
  name=${exe##*/fuzz_}
  [[ -x $exe && $name != make_corpus ]] && targets+=("$name")
done
findings=$build/fuzz/findings
mkdir -p "$findings"

declare -A pids
for t in "${targets[@]}"; do
  work=$build/fuzz/work/$t
  mkdir -p "$work"
  corpus=$t
  if [[ $t == engine_equivalence ]]; then corpus=convert; fi
  seeds=("$src/fuzz/corpus/$corpus")
  if [[ $corpus == convert && -d ../shared/modules ]]; then
    seeds+=("$(realpath ../shared/modules)")
  fi
  # Modules beyond a few kilobytes only slow the search down; songs of 128
  # positions are reached by repeating patterns anyway.
  max_len=4096
  if [[ $corpus == convert ]]; then max_len=8192; fi
  # The suggestions' seeds hold samples long enough to have a sound.
  if [[ $corpus == suggest ]]; then max_len=16384; fi
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=20 -max_len="$max_len" \
    -print_final_stats=1 -artifact_prefix="$findings/$t-" "$work" "${seeds[@]}" \
    >"$build/fuzz/$t.log" 2>&1 &
  pids[$t]=$!
done

status=0
for t in "${targets[@]}"; do
  if wait "${pids[$t]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$build/fuzz/$t.log" | grep -o '[0-9]*$')
    echo "fuzz_$t: ${runs:-?} inputs in ${seconds} s, no finding"
  else
    echo "fuzz_$t: FOUND A FAULT (input kept in $findings):"
    grep -E 'PROPERTY VIOLATED|ERROR|SUMMARY|runtime error|Test unit written|Base64' \
      "$build/fuzz/$t.log" | head -20
    status=1
  fi
done
exit $status
