#!/usr/bin/env bash
# The tests that run programs as another user (65534) pass from a clone in
# a private folder (0700, as /root or a mktemp -d is), which that user
# cannot reach: the programs run from copies it can.  Root only (the tests
# need it to be another user); a clone of HEAD, built with the tests of the
# three programs concerned.
# usage: cmake/privatecheck.sh [SOURCE-DIR]
set -euo pipefail
src=${1:-.}
if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null; then
  echo "private clone check: skipped (needs root and setpriv)"; exit 0
fi
priv=$(mktemp -d)
trap 'rm -rf "$priv"' EXIT
[ "$(stat -c %a "$priv")" = 700 ] || { echo "privatecheck: $priv is not 0700" >&2; exit 1; }
git clone -q "$src" "$priv/c"
b=$priv/c/build
cmake -S "$priv/c" -B "$b" >/dev/null
progs="tolvenka-check tolvenka-cat tolvenka-edit"
# shellcheck disable=SC2046
cmake --build "$b" -j"$(nproc)" --target $progs $(printf '%s_tests ' $progs) >/dev/null
filter='CheckProgram.UnsearchableFolderIsPermissionDenied:CatProgram.LinkOfRootIsFollowed'
filter=$filter':CatProgram.LinksOfTheUserAndOfOthers:CatProgram.WrittenThoughItsFolderCannotBeSynced'
filter=$filter':Edit.NoProcessForTheEditor'
ran=0
for p in $progs; do
  out=$("$b/programs/$p/${p}_tests" --gtest_filter="$filter" 2>&1) || { echo "$out" >&2; exit 1; }
  if grep -q '^\[  SKIPPED \]' <<<"$out"; then echo "$out" >&2; echo "privatecheck: a test skipped" >&2; exit 1; fi
  ran=$((ran + $(grep -c '^\[       OK \]' <<<"$out" || true)))
done
[ "$ran" = 5 ] || { echo "privatecheck: $ran of the 5 tests ran" >&2; exit 1; }
echo "private clone check: ok"
