#!/bin/bash
# Checks what the build installs and packages, as a user would meet it.
#
#   check_package.sh lint SOURCE_DIR
#       both man pages pass groff's and mandoc's checks without a word
#   check_package.sh install BUILD_DIR SOURCE_DIR
#       `cmake --install` into a scratch prefix: the tree, and both programs
#       run from it
#   check_package.sh deb BUILD_DIR SOURCE_DIR ROOT
#       `cpack -G DEB`: the package's fields and declared dependencies (both
#       programs linked dynamically, both loading KissFFT for the suggestions),
#       its copyright file, every file owned by root; extracted into ROOT
#       with dpkg-deb -x, where the batch tool converts the installed demo
#       (the end-to-end tests start the interactive program from ROOT)
#
# A tool that is missing fails the check with the Debian package to install.
set -uo pipefail

fail() {
  echo "FAIL: $*"
  exit 1
}

need() {  # need COMMAND PACKAGE
  command -v "$1" >/dev/null 2>&1 || fail "$1 is not installed (apt-get install $2)"
}

same_file() {  # same_file GOT WANT
  cmp -s "$1" "$2" || fail "$1 differs from $2"
}

# Both programs from a tree: the versions, and the batch tool converting the
# demo installed in it, which must give the bytes the build's own tool gives.
run_programs() {  # run_programs BIN_DIR DATA_DIR BUILD_DIR
  local bin=$1 data=$2 build=$3
  [[ $("$bin/corvane" --version) == "corvane 0.2" ]] || fail "$bin/corvane --version"
  [[ $("$bin/corvane-convert" --version) == "corvane-convert 0.2" ]] ||
    fail "$bin/corvane-convert --version"
  local work
  work=$(mktemp -d)
  cp "$data/corvane.map" "$work/"
  (cd "$work" && "$bin/corvane-convert" --quiet -o installed.mid "$data/demo.mod") ||
    fail "$bin/corvane-convert could not convert $data/demo.mod"
  (cd "$work" && "$build/corvane-convert" --quiet -o built.mid "$data/demo.mod") ||
    fail "the build's corvane-convert could not convert $data/demo.mod"
  same_file "$work/installed.mid" "$work/built.mid"
  /usr/bin/python3 "$src/tests/tools/check_midi.py" "$work" >/dev/null ||
    fail "the MIDI file of the installed tool does not pass check_midi.py"
  rm -rf "$work"
  echo "ok   both programs run from $bin; the demo converts as the build converts it"
}

check_tree() {  # check_tree PREFIX
  local p=$1
  for f in bin/corvane bin/corvane-convert; do
    [[ -f $p/$f && -x $p/$f ]] || fail "$p/$f is missing or not executable"
  done
  same_file "$p/share/corvane/corvane.ins" "$src/data/corvane.ins"
  same_file "$p/share/corvane/demo.mod" "$src/data/demo.mod"
  [[ -f $p/share/corvane/corvane.map && ! -s $p/share/corvane/corvane.map ]] ||
    fail "$p/share/corvane/corvane.map is not an empty file"
  same_file "$p/share/man/man1/corvane.1" "$src/man/corvane.1"
  same_file "$p/share/man/man1/corvane-convert.1" "$src/man/corvane-convert.1"
  check_copyright "$p/share/doc/corvane/copyright"
  echo "ok   the tree under $p"
}

# Debian's machine-readable format, the licence named GPL-3+ and its text
# in full.
check_copyright() {
  local c=$1
  [[ -f $c ]] || fail "no copyright file $c"
  head -1 "$c" | grep -q '^Format: .*copyright-format/1.0/$' || fail "$c: no Format line"
  grep -q '^License: GPL-3+$' "$c" || fail "$c: the licence is not GPL-3+"
  grep -q 'either version 3 of the License, or' "$c" || fail "$c: no \"or later\" grant"
  local text
  text=$(sed -n '/^ The full text of the GNU General Public License version 3 follows.$/,$p' "$c" |
    tail -n +3 | sed -e 's/^ //' -e 's/^\.$//')
  [[ $text == "$(sed -e 's/[[:space:]]*$//' "$src/LICENSE")" ]] ||
    fail "$c does not hold the text of LICENSE"
}

cmd=${1:?usage: check_package.sh lint|install|deb ...}
case $cmd in
  lint)
    src=$2
    need groff groff-base
    need mandoc mandoc
    for page in "$src"/man/*.1; do
      out=$(groff -ww -z -man "$page" 2>&1) || fail "groff failed on $page: $out"
      [[ -z $out ]] || fail "groff on $page: $out"
      out=$(mandoc -T lint -W style "$page" 2>&1) || fail "mandoc on $page: $out"
      [[ -z $out ]] || fail "mandoc on $page: $out"
      echo "ok   $page"
    done
    ;;
  install)
    build=$2 src=$3
    prefix=$(mktemp -d)
    trap 'rm -rf "$prefix"' EXIT
    cmake --install "$build" --prefix "$prefix/p" >/dev/null || fail "cmake --install failed"
    check_tree "$prefix/p"
    run_programs "$prefix/p/bin" "$prefix/p/share/corvane" "$build"
    ;;
  deb)
    build=$2 src=$3 root=$4
    need dpkg-deb dpkg
    need dpkg-shlibdeps dpkg-dev
    need file file
    out=$(dirname "$root")/deb
    rm -rf "$out" "$root"
    mkdir -p "$out"
    log=$(cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" 2>&1) ||
      fail "cpack -G DEB failed: $log"
    debs=("$out"/corvane_*.deb)
    [[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "cpack made no single corvane_*.deb: $log"
    deb=${debs[0]}
    field() { dpkg-deb -f "$deb" "$1"; }
    [[ $(field Package) == corvane ]] || fail "Package: $(field Package)"
    [[ $(field Version) == 0.2 ]] || fail "Version: $(field Version)"
    [[ $(field Architecture) == "$(dpkg --print-architecture)" ]] ||
      fail "Architecture: $(field Architecture)"
    # What the programs link, declared by dpkg-shlibdeps with versions.
    depends=$(field Depends)
    for lib in libc6 libstdc++6 libncursesw6; do
      [[ ", $depends" == *", $lib (>= "* ]] || fail "Depends lacks $lib (>= ...): $depends"
    done
    echo "ok   $(basename "$deb"): Depends: $depends"
    owners=$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)
    [[ $owners == root/root ]] || fail "files not owned by root/root: $owners"
    dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x failed"
    # Both programs load the shared libraries, as Debian links programs;
    # both measure the samples' sound for the suggestions, with KissFFT.
    need readelf binutils
    needed() { readelf -d "$root/usr/bin/$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
    for p in corvane corvane-convert; do
      needed "$p" | grep -q '^libc\.so\.' || fail "$p is not linked dynamically"
    done
    for p in corvane corvane-convert; do
      needed "$p" | grep -q '^libkissfft-float\.' || fail "$p does not load libkissfft-float"
    done
    [[ ", $depends" == *", libkissfft-float131 (>= "* ]] ||
      fail "the programs load libkissfft-float but Depends lacks libkissfft-float131: $depends"
    [[ -z $(field Built-Using) ]] || fail "Built-Using: $(field Built-Using), though no program holds a library"
    check_tree "$root/usr"
    run_programs "$root/usr/bin" "$root/usr/share/corvane" "$build"
    ;;
  *)
    fail "unknown check $cmd"
    ;;
esac
