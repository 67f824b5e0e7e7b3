#!/usr/bin/env bash
# Builds an example by the compiler line its opening comment gives
# ("//   c++ ... NAME.cpp $(pkg-config --cflags --libs ...)"), with the
# pkg-config files the environment points to (PKG_CONFIG_PATH, or
# PKG_CONFIG_LIBDIR and PKG_CONFIG_SYSROOT_DIR for a kit unpacked under a
# scratch root), as a user of the installed kit would.
# usage: examples/kitbuild.sh EXAMPLE.cpp OUTPUT
set -euo pipefail
[ $# = 2 ] || { echo "usage: $0 EXAMPLE.cpp OUTPUT" >&2; exit 2; }
src=$1 out=$2
line=$(sed -n 's|^//   \(c++ .*\)$|\1|p' "$src" | head -n1)
[ -n "$line" ] || { echo "$src: no compiler line in its opening comment" >&2; exit 1; }
# the line's c++ and file name become the compiler in use and this file
line=${line#c++ }
name=$(basename "$src")
line=${line/ $name / \"\$src\" }
eval "${CXX:-c++} -o \"\$out\" $line"
