#!/bin/bash
# Builds the benchmark into build-bench, gathers the set of real modules
# there (bench/fetch_modules.sh), runs the benchmark in that folder and
# counts the system calls of one module's conversion (bench/syscalls.sh).
# What it needs is installed with apt-get when it is missing. Arguments go
# to the benchmark, e.g. --rounds 9 or --benchmark_filter=worst.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake make g++ pkg-config libncurses-dev libkissfft-dev libbenchmark-dev libxmp-dev libopenmpt-dev
          python3 strace)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_BENCH=ON \
  -DCORVANE_TESTS=OFF >/dev/null
cmake --build build-bench --target corvane_bench -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
bench/fetch_modules.sh build-bench/modules

(cd build-bench && bench/corvane_bench --set modules/set --wide modules/wide "$@")

echo
echo "system calls of corvane-convert, one module each"
shared=()
if [[ -d ../shared/modules ]]; then shared=(../shared/modules/*.mod); fi
bench/syscalls.sh build-bench/corvane-convert data/demo.mod "${shared[@]}"
