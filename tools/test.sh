#!/bin/bash
# Builds everything and runs every test, on a fresh Debian machine too: what
# the build and the tests need is installed with apt-get when it is missing.
# With --deps-only it installs what is missing and stops there.
set -euo pipefail

cd "$(dirname "$0")/.."

# Build tools, the libraries we link, and what the tests drive: tmux runs the
# program on a real terminal, mido and timidity read the MIDI files we write.
packages=(cmake make g++ pkg-config libgtest-dev libncurses-dev tmux python3 python3-mido
          timidity)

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
