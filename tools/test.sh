#!/bin/bash
# Builds everything and runs every test, on a fresh Debian machine too: what
# the build and the tests need is installed with apt-get when it is missing.
# With --deps-only it installs what is missing and stops there.
set -euo pipefail

cd "$(dirname "$0")/.."

# Build tools, the libraries we link, and what the tests drive: tmux runs the
# program on a real terminal, mido and timidity read the MIDI files we write;
# clang and its runtime libraries build the fuzz targets (libFuzzer).
packages=(cmake make g++ pkg-config libgtest-dev libncurses-dev tmux python3 python3-mido
          timidity clang libclang-rt-14-dev)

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

if [[ ${1:-} == --deps-only ]]; then exit 0; fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer:
# any report aborts the program that made it, so its test fails.
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=ON
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"

# The fuzz targets, each for a bounded time, all at once.
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_FUZZ=ON \
  -DCORVANE_TESTS=OFF
cmake --build build-fuzz -j "$jobs"
fuzz/run_fuzzers.sh build-fuzz "${CORVANE_FUZZ_SECONDS:-45}"
