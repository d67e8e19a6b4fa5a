#!/bin/bash
# Builds corvane and starts it on the demo song in the working folder run/,
# which holds the files the program reads beside it, so that Convert works at
# once and writes run/demo.mid.
set -euo pipefail

cd "$(dirname "$0")/.."
root=$(pwd)

tools/test.sh --build-deps-only

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target corvane -j "$jobs"

mkdir -p run
cp data/corvane.ins data/demo.mod run/
# The map collects what the user saved with Save info: never replace it.
if [[ ! -e run/corvane.map ]]; then cp data/corvane.map run/corvane.map; fi

cd run
exec "$root/build/corvane" demo.mod demo.mid
