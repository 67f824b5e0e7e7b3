#!/usr/bin/env bash
# The uninstall target takes away what the install put and the folders it
# made, and keeps the folders that were there before (empty or not, their
# modes as they were) and what else they hold; twice installed, once
# uninstalled, likewise; a prefix the install made goes with its made
# parents.  Under DESTDIR it undoes the staged install and touches no
# live one; a component's install is undone by itself, and the full
# install before it stays until the next uninstall.  Under umask 077 the
# installed folders are 755, files 644 and programs 755.
# usage: cmake/uninstallcheck.sh BUILD-DIR (a configured and built tree)
set -euo pipefail
[ $# = 1 ] || { echo "usage: $0 BUILD-DIR" >&2; exit 2; }
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "uninstallcheck: $*" >&2; exit 1; }
tree() { (cd "$1" && find . -printf '%m %p\n' | LC_ALL=C sort -k2); }
same() { [ "$(tree "$1")" = "$2" ] || { diff <(echo "$2") <(tree "$1") >&2; fail "$3"; }; }
inst() { cmake --install "$build" "$@" >/dev/null; }
uninst() { cmake --build "$build" --target uninstall >/dev/null; }

p=$work/prefix
mkdir -p "$p/share/man" "$p/bin" "$p/lib"
chmod 700 "$p/lib"
echo mine >"$p/bin/keep.txt"
before=$(tree "$p")
(umask 077 && inst --prefix "$p" && inst --prefix "$p")
{ [ -x "$p/bin/tolvenka" ] && [ -d "$p/share/man/man1" ]; } || fail "nothing installed"
# modes whatever the umask, the folders there before as they were
bad=$(cd "$p" && find . -path ./lib -prune -o -type d ! -perm 755 -print -o -type f -perm /022 -print \
      -o -type f ! -perm -444 -print -o -path ./bin/tolvenka\* ! -perm 755 -print | grep -v '^\./bin/keep\.txt$' || true)
[ -z "$bad" ] || fail "under umask 077, modes other than 755 and 644: $bad"
[ "$(stat -c %a "$p/lib")" = 700 ] || fail "a folder there before changed its mode"
[ "$(stat -c %a "$p/share/man/man1/tolvenka.1")" = 644 ] || fail "a page is not 644"
uninst
same "$p" "$before" "not as before the install"
[ "$(cat "$p/bin/keep.txt")" = mine ] || fail "a file of one's own changed"

cmake --install "$build" --prefix "$work/new/deeper" >/dev/null
uninst
[ ! -e "$work/new" ] || fail "the folders made for the prefix are left: $(cd "$work" && find new | tr '\n' ' ')"

# DESTDIR: a live install at the same prefix, then a staged one; the
# uninstall with that DESTDIR undoes the staged one alone
live=$work/live
mkdir "$live"
inst --prefix "$live"
livetree=$(tree "$live")
mkdir "$work/stage"
stagetree=$(tree "$work/stage")
DESTDIR=$work/stage inst --prefix "$live"
[ -x "$work/stage$live/bin/tolvenka" ] || fail "nothing staged"
DESTDIR=$work/stage uninst
same "$live" "$livetree" "the staged install's uninstall changed the live prefix"
same "$work/stage" "$stagetree" "the staged install's uninstall left staged files"
uninst
[ -z "$(ls -A "$live")" ] || fail "the live install's uninstall left files"

# a component's install, after a full one elsewhere: undone by itself
comp=$work/comp
mkdir "$comp"
inst --prefix "$live"
inst --prefix "$comp" --component dev
[ -f "$comp/include/tolvenka/rt.h" ] && [ ! -e "$comp/bin" ] || fail "the component install put other files"
uninst
[ -z "$(ls -A "$comp")" ] || fail "the component's uninstall left: $(cd "$comp" && find . | tr '\n' ' ')"
same "$live" "$livetree" "the component's uninstall touched the full install before it"
uninst
[ -z "$(ls -A "$live")" ] || fail "the full install's uninstall left files"
echo "uninstall check: ok"
