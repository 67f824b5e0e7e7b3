#!/usr/bin/env bash
# Every installed header of the kit compiles alone: a file holding only
# "#include <tolvenka/NAME.h>", against the installed include folder, with
# warnings as errors; in C++17, as the kit's pkg-config files promise,
# except the fake back end's headers, which need C++20 (cmake/kit.cmake).
# usage: cmake/headercheck.sh PREFIX
set -euo pipefail
[ $# = 1 ] || { echo "usage: $0 PREFIX" >&2; exit 2; }
inc=$1/include
cxx=${CXX:-c++}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
n=0
for h in "$inc"/tolvenka/*.h; do
  name=$(basename "$h")
  case $name in fake*) std=c++20 ;; *) std=c++17 ;; esac
  printf '#include <tolvenka/%s>\n' "$name" >"$work/one.cpp"
  "$cxx" -std=$std -Wall -Wextra -Werror -fsyntax-only -I"$inc" "$work/one.cpp" \
    || { echo "headercheck: <tolvenka/$name> does not compile alone ($std)" >&2; exit 1; }
  n=$((n + 1))
done
[ "$n" -gt 0 ] || { echo "headercheck: no header under $inc/tolvenka" >&2; exit 1; }
echo "header check: ok ($n headers)"
