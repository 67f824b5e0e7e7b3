#!/usr/bin/env bash
# The uninstall target takes away what the install put and the folders it
# made, and keeps the folders that were there before (empty or not) and
# what else they hold; twice installed, once uninstalled, likewise; a
# prefix the install made goes with its made parents.
# usage: cmake/uninstallcheck.sh BUILD-DIR (a configured and built tree)
set -euo pipefail
[ $# = 1 ] || { echo "usage: $0 BUILD-DIR" >&2; exit 2; }
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "uninstallcheck: $*" >&2; exit 1; }
tree() { (cd "$1" && find . | LC_ALL=C sort); }

p=$work/prefix
mkdir -p "$p/share/man" "$p/bin" "$p/lib"
echo mine >"$p/bin/keep.txt"
before=$(tree "$p")
cmake --install "$build" --prefix "$p" >/dev/null
cmake --install "$build" --prefix "$p" >/dev/null
{ [ -x "$p/bin/tolvenka" ] && [ -d "$p/share/man/man1" ]; } || fail "nothing installed"
cmake --build "$build" --target uninstall >/dev/null
[ "$(tree "$p")" = "$before" ] || { diff <(echo "$before") <(tree "$p") >&2; fail "not as before the install"; }
[ "$(cat "$p/bin/keep.txt")" = mine ] || fail "a file of one's own changed"

cmake --install "$build" --prefix "$work/new/deeper" >/dev/null
cmake --build "$build" --target uninstall >/dev/null
[ ! -e "$work/new" ] || fail "the folders made for the prefix are left: $(cd "$work" && find new | tr '\n' ' ')"
echo "uninstall check: ok"
