#!/bin/bash
# Gathers the benchmark's set of real modules: the .mod files that some
# Debian game packages ship, downloaded with apt-get and unpacked with
# dpkg-deb into DEST (default build-bench/modules), never installed. Only
# 4-channel modules count: 31 samples with the tag M.K., M!K! or FLT4, or
# 15 samples without a tag; files with the same bytes count once. Each is
# kept as DEST/set/PACKAGE__NAME. Nothing is fetched when DEST/set is
# already there.
set -euo pipefail

dest=${1:-"$(dirname "$0")/../build-bench/modules"}
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
if [[ -d $dest/set ]]; then exit 0; fi

# About 45 modules between them, the three beside the project included.
packages=(bugsquish circuslinux-data freedroid-data gemdropx ironseed-data madbomber-data
          open-invaders-data rockdodger sdlbasic tecnoballz-data)

mkdir -p "$dest/debs"
cd "$dest/debs"
if ! apt-get download "${packages[@]}" >/dev/null 2>&1; then
  # The package lists may be missing or old on a fresh machine.
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update -q >/dev/null
  apt-get download "${packages[@]}" >/dev/null
fi

rm -rf "$dest/unpacked" "$dest/set.new"
mkdir -p "$dest/unpacked" "$dest/set.new"
for p in "${packages[@]}"; do
  deb=$(ls "$dest/debs/${p}"_*.deb | head -n 1)
  mkdir -p "$dest/unpacked/$p"
  dpkg-deb -x "$deb" "$dest/unpacked/$p"
done

python3 - "$dest/unpacked" "$dest/set.new" <<'EOF'
import hashlib, os, shutil, sys

unpacked, out = sys.argv[1], sys.argv[2]

def four_channel(data):
    if len(data) >= 1084 and data[1080:1084] in (b"M.K.", b"M!K!", b"FLT4"):
        return True
    # 15 samples and no tag: the header must make sense on its own, and the
    # file must hold the patterns its order table names.
    if len(data) < 600:
        return False
    length, orders = data[470], data[472:600]
    if not 1 <= length <= 128 or max(orders) >= 64:
        return False
    for i in range(15):
        head = data[20 + 30 * i : 50 + 30 * i]
        name = head[:22].rstrip(b"\0")
        if any(b < 32 or b > 126 for b in name) or head[24] > 15 or head[25] > 64:
            return False
    return len(data) >= 600 + (max(orders) + 1) * 1024

seen = set()
kept = 0
for package in sorted(os.listdir(unpacked)):
    for root, _, files in sorted(os.walk(os.path.join(unpacked, package))):
        for name in sorted(files):
            if not name.lower().endswith(".mod"):
                continue
            path = os.path.join(root, name)
            if os.path.islink(path):
                continue
            data = open(path, "rb").read()
            digest = hashlib.sha256(data).digest()
            if digest in seen or not four_channel(data):
                continue
            seen.add(digest)
            shutil.copyfile(path, os.path.join(out, package + "__" + name))
            kept += 1
print(f"{kept} modules in {os.path.dirname(out)}/set")
EOF
mv "$dest/set.new" "$dest/set"
rm -rf "$dest/unpacked"
