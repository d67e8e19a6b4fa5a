#!/bin/bash
# Builds the conversion benchmark into build-bench and runs it there (the
# file benchmarks write into that folder). Arguments go to the benchmark,
# e.g. --benchmark_filter=worst.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_BENCH=ON \
  -DCORVANE_TESTS=OFF >/dev/null
cmake --build build-bench --target corvane_bench -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
cd build-bench
exec bench/corvane_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true "$@"
