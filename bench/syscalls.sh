#!/bin/bash
# Counts the system calls of corvane-convert converting one module, for
# each module given: all of them, and those from the first that names the
# module on (loading and converting it, beyond the program's start).
#   bench/syscalls.sh CORVANE-CONVERT MODULE...
set -euo pipefail
program=$(realpath "$1")
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: >"$work/corvane.map"
mkdir "$work/midi"
printf '%-34s %8s %8s\n' module "in all" "module"
for module in "$@"; do
  path=$(realpath "$module")
  (cd "$work" && strace -f -qq -o trace "$program" --quiet --force -d midi "$path")
  # One line per call: the process id, the call and its arguments.
  read -r all own < <(awk -v path="$path" '
    $2 ~ /^[a-z_0-9]+\(/ {
      ++all
      if (!seen && $2 !~ /^execve\(/ && index($0, "\"" path "\"")) seen = 1
      if (seen) ++own
    }
    END { print all, own }' "$work/trace")
  printf '%-34s %8d %8d\n' "$(basename "$module")" "$all" "$own"
done
