#!/bin/bash
# Builds everything and runs every test, on a fresh Debian machine too: what
# the build and the tests use is installed with apt-get when it is missing.
#
#   tools/test.sh              every stage: the build and its tests, the same
#                              under AddressSanitizer and UBSan, the fuzz targets
#   tools/test.sh --deps-only  installs what is missing and stops there
#   tools/test.sh --build-deps-only
#                              the same for what the programs need to build
#
# CORVANE_JOBS sets the parallel jobs (default: the cores we may use),
# CORVANE_FUZZ_SECONDS how long each fuzz target runs (default 45).
#
# Every stage runs, whatever became of the one before (a stage whose build
# failed runs no tests); the summary at the end names each stage with its
# result and the tests that did not run, and the exit status is 1 when any
# stage failed.
set -uo pipefail

cd "$(dirname "$0")/.."

# Debian packages, one a line, with what needs them: first what the
# programs need to build (a library they link goes here), then what the
# tests use. A test whose tool is missing fails with the name of its package.
build_packages=(
  cmake               # the build; cpack makes the .deb
  make
  g++
  pkg-config
  libncurses-dev      # the console's terminal backend (ncursesw)
  libkissfft-dev      # the sample sound's transforms
)
test_packages=(
  libgtest-dev        # the unit tests
  python3             # the end-to-end harness, the MIDI checks, the demo's generator
  python3-mido        # the independent MIDI decoder of the tests
  libopenmpt-dev      # a player's duration of a song, for the player timing's test
  tmux                # the end-to-end tests: the programs on a real terminal
  timidity            # renders converted demos, with the General MIDI sound
  fluid-soundfont-gm  # font that Debian's timidity is set up for
  clang               # the fuzz targets (libFuzzer and its runtime)
  libclang-rt-14-dev
  groff-base          # the man pages' checks
  mandoc
  dpkg-dev            # cpack: dpkg-shlibdeps finds the .deb's dependencies
  file                # cpack: tells programs from data for dpkg-shlibdeps
)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

install_packages() {  # install_packages PACKAGE...
  local missing=() p
  for p in "$@"; do
    installed "$p" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    if ! command -v sudo >/dev/null; then
      echo "tools/test.sh: not root and no sudo: install as root: ${missing[*]}" >&2
      return 1
    fi
    sudo=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q &&
    "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" || return 1
  local still=()
  for p in "${missing[@]}"; do
    installed "$p" || still+=("$p")
  done
  if ((${#still[@]})); then
    echo "tools/test.sh: apt-get did not install: ${still[*]}" >&2
    return 1
  fi
}

case ${1:-} in
  "" | --deps-only | --build-deps-only) ;;
  *)
    echo "usage: tools/test.sh [--deps-only | --build-deps-only]" >&2
    exit 2
    ;;
esac
wanted=("${build_packages[@]}" "${test_packages[@]}")
if [[ ${1:-} == --build-deps-only ]]; then wanted=("${build_packages[@]}"); fi
if ! install_packages "${wanted[@]}"; then
  echo "tools/test.sh: FAILED: the packages the tests need could not be installed" >&2
  exit 1
fi
if [[ ${1:-} == --deps-only || ${1:-} == --build-deps-only ]]; then exit 0; fi

jobs=${CORVANE_JOBS:-$(nproc 2>/dev/null || echo 2)}
summary=()
failed=()

notes=()  # what a stage has to add to its line in the summary

# stage NAME COMMAND...: runs one stage and notes how it went.
stage() {
  local name=$1 start=$SECONDS status=0
  shift
  echo
  echo "=== $name"
  notes=()
  "$@" || status=1
  if ((status == 0)); then
    summary+=("passed  $(printf '%4d' $((SECONDS - start))) s  $name")
  else
    summary+=("FAILED  $(printf '%4d' $((SECONDS - start))) s  $name")
    failed+=("$name")
  fi
  summary+=("${notes[@]}")
  return "$status"
}

not_run() {  # not_run NAME WHY
  summary+=("FAILED     -    $1 (not run: $2)")
  failed+=("$1")
}

build() {  # build DIR CMAKE_OPTIONS...
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" && cmake --build "$dir" -j "$jobs"
}

# The suite of one build; the tests that did not run (skips: their reason
# is in the output above) go into the summary, so none passes unseen.
tests() {  # tests DIR
  local dir=$1 status
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" 2>&1 | tee "$dir/ctest-output.log"
  status=${PIPESTATUS[0]}
  local line
  while IFS= read -r line; do
    notes+=("                did not run: ${line#"${line%%[![:space:]]*}"}")
  done < <(sed -n '/^The following tests did not run:/,/^$/{/^[[:space:]]/p}' \
             "$dir/ctest-output.log")
  return "$status"
}

if stage "build (build/)" build build; then
  stage "tests (build/)" tests build
else
  not_run "tests (build/)" "the build failed"
fi

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer:
# any report aborts the program that made it, so its test fails. Optimised
# less and with line tables only, it builds in half the time, runs the
# tests as fast and still names the line of every report.
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1
if stage "build with sanitizers (build-asan/)" build build-asan -DCORVANE_SANITIZE=ON \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"; then
  stage "tests with sanitizers (build-asan/)" tests build-asan
else
  not_run "tests with sanitizers (build-asan/)" "the build failed"
fi

# The fuzz targets, each for a bounded time, all at once.
fuzz_build() {
  if ! command -v clang++ >/dev/null; then
    echo "clang++ is not installed (apt-get install clang libclang-rt-14-dev)"
    return 1
  fi
  CXX=clang++ build build-fuzz -DCORVANE_FUZZ=ON -DCORVANE_TESTS=OFF
}
if stage "build of the fuzz targets (build-fuzz/)" fuzz_build; then
  stage "fuzzing, ${CORVANE_FUZZ_SECONDS:-45} s a target" \
    fuzz/run_fuzzers.sh build-fuzz "${CORVANE_FUZZ_SECONDS:-45}"
else
  not_run "fuzzing" "the build failed"
fi

echo
echo "=== Summary (${SECONDS} s, ${jobs} jobs)"
printf '%s\n' "${summary[@]}"
if ((${#failed[@]})); then
  echo "tools/test.sh: FAILED: $(printf '%s; ' "${failed[@]}" | sed 's/; $//')"
  exit 1
fi
echo "tools/test.sh: every stage passed"
