#!/bin/bash
# Gathers the benchmark's set of real modules: the .mod files that some
# Debian game packages ship, downloaded with apt-get and unpacked with
# dpkg-deb into DEST (default build-bench/modules), never installed. The
# 4-channel modules (31 samples with the tag M.K., M!K! or FLT4, or 15
# samples without a tag) make the set, DEST/set/PACKAGE__NAME; those of
# other channel counts (a tag such as 6CHN, 8CHN, FLT8 or 12CH) a set of
# their own, DEST/wide/PACKAGE__NAME, so that the 4-channel figures stay
# comparable. Files with the same bytes count once. Nothing is fetched
# when both are there already.
set -euo pipefail

dest=${1:-"$(dirname "$0")/../build-bench/modules"}
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
if [[ -d $dest/set && -d $dest/wide ]]; then exit 0; fi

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

rm -rf "$dest/unpacked" "$dest/set.new" "$dest/wide.new"
mkdir -p "$dest/unpacked" "$dest/set.new" "$dest/wide.new"
for p in "${packages[@]}"; do
  deb=$(ls "$dest/debs/${p}"_*.deb | head -n 1)
  mkdir -p "$dest/unpacked/$p"
  dpkg-deb -x "$deb" "$dest/unpacked/$p"
done

python3 - "$dest/unpacked" "$dest/set.new" "$dest/wide.new" <<'EOF'
import hashlib, os, re, shutil, sys

unpacked, out, wide_out = sys.argv[1], sys.argv[2], sys.argv[3]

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

def wide(data):
    """A tag of another channel count than four, of 1 to 32 channels."""
    if len(data) < 1084:
        return False
    tag = data[1080:1084].decode("latin-1")
    if tag in ("FLT8", "CD81", "OKTA", "OCTA"):
        return True
    m = re.fullmatch(r"(\d)CHN|(\d\d)C[HN]|TDZ(\d)", tag)
    return bool(m) and 1 <= int(next(g for g in m.groups() if g)) <= 32

seen = set()
kept = kept_wide = 0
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
            if digest in seen:
                continue
            if four_channel(data):
                shutil.copyfile(path, os.path.join(out, package + "__" + name))
                kept += 1
            elif wide(data):
                shutil.copyfile(path, os.path.join(wide_out, package + "__" + name))
                kept_wide += 1
            else:
                continue
            seen.add(digest)
print(f"{kept} modules in {os.path.dirname(out)}/set, {kept_wide} of other channel counts in wide")
EOF
rm -rf "$dest/set" "$dest/wide"
mv "$dest/set.new" "$dest/set"
mv "$dest/wide.new" "$dest/wide"
rm -rf "$dest/unpacked"
