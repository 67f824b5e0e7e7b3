#!/usr/bin/env bash
# git merges macro files through tolvenka-merge, in a scratch repository:
# edits of different typed lines and of the header merge; edits of the
# same keys conflict and --finish ends the merge; a macro its text form
# does not bring back keeps its bytes; a .mac that is no macro file gets
# git's text merge.
# usage: merge_test.sh TOLVENKA-MERGE TOLVENKA-CAT TOLVENKA-CHECK
set -euo pipefail
merge=$1 cat=$2 check=$3
command -v git >/dev/null || { echo "no git"; exit 77; }
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
mkdir "$top/repo" "$top/tmp"
cd "$top/repo"
export HOME=$top TMPDIR=$top/tmp GIT_CONFIG_NOSYSTEM=1 GIT_PAGER=cat LC_ALL=C
git init -q -b main .
git config user.name test
git config user.email test@localhost
printf '*.mac diff=tolvenka merge=tolvenka\n' >.gitattributes
git config diff.tolvenka.textconv "$cat --diff"
git config merge.tolvenka.driver "$merge -- %O %A %B %P %S %X %Y"
fail() { echo "FAIL: $*" >&2; exit 1; }
# a macro file: a header of blanks (mode AUTOCR, byte 5 given), then the keys
mk() { printf '%5s%s%55s\001%38s' '' "${2:-Q}" '' ''; printf "$1"; }
commit() { git add -A && git commit -qm "$1"; }
on() { git checkout -q "$1"; }
# a macro file whose header holds a NUL (the text form would lose it), with the keys $1
lossy() { printf 'AB\000DE%56s\001%38s%s' '' '' "$1"; }

mk 'Dear Sir\rthe report is done.\rYours\r' >letter.mac
printf 'header\r\n' >letter.asc  # a tracked text form beside it, never written over
commit base
git branch theirs
mk 'Hello Sir\rthe report is done.\rYours\r' >letter.mac
commit ours
on theirs
mk 'Dear Sir\rthe report is finished.\rYours\r' Z >letter.mac
commit theirs
on main
git merge -q --no-edit theirs >"$top/out" 2>&1 || fail "edits of different lines: $(cat "$top/out")"
mk 'Hello Sir\rthe report is finished.\rYours\r' Z | cmp - letter.mac || fail "the merged macro file"
cmp letter.asc <(printf 'header\r\n') || fail "letter.asc changed"

# the same keys changed on both sides: a conflict, ours kept, the text beside it
git branch theirs2
mk 'Hello Madam\rthe report is finished.\rYours\r' Z >letter.mac
commit ours2
on theirs2
mk 'Hello Colleague\rthe report is finished.\rYours\r' Z >letter.mac
commit theirs2
on main
: >letter.merge.asc  # taken: the next name is used
rc=0; git merge -q --no-edit theirs2 >"$top/out" 2>&1 || rc=$?
test "$rc" != 0 || fail "a conflict merged"
mk 'Hello Madam\rthe report is finished.\rYours\r' Z | cmp - letter.mac || fail "ours not kept"
test -s letter.merge.asc && fail "an existing file written over"
grep -q "letter.mac: 1 conflict in the keys; the file is left as ours, and its text form with git's conflict markers is letter.merge-1.asc" "$top/out" ||
  fail "the message: $(cat "$top/out")"
grep -qF -- "--finish -- 'letter.merge-1.asc' 'letter.mac'" "$top/out" || fail "the command that finishes"
grep -q -- "pre-commit hook running 'tolvenka-merge --pending'" "$top/out" || fail "the hook not named"
grep -qx $'<<<<<<< ours\r' letter.merge-1.asc || fail "no markers in the text"
grep -qx $'>>>>>>> theirs2\r' letter.merge-1.asc || fail "theirs' label from GITHEAD_*"
grep -qx $'Hello Colleague{CR}\r' letter.merge-1.asc || fail "theirs not in the text"
rc=0; "$check" letter.merge-1.asc >"$top/out" || rc=$?
test "$rc" = 1 && grep -q "conflict markers" "$top/out" || fail "the checker on the markers"
rc=0; "$merge" --finish letter.merge-1.asc letter.mac >"$top/out" 2>&1 || rc=$?
test "$rc" = 1 || fail "--finish with the markers left"
mk 'Hello Madam\rthe report is finished.\rYours\r' Z | cmp - letter.mac || fail "--finish wrote markers"
grep -v -e '^<<<<<<<' -e '^=======' -e '^>>>>>>>' -e '^Hello Madam' letter.merge-1.asc >"$top/fixed"
cp "$top/fixed" letter.merge-1.asc
"$merge" --finish letter.merge-1.asc letter.mac || fail "--finish"
mk 'Hello Colleague\rthe report is finished.\rYours\r' Z | cmp - letter.mac || fail "the finished macro file"
test ! -e letter.merge-1.asc || fail "the text left behind"
git diff --cached --quiet -- letter.mac && git ls-files -u | grep -q letter.mac && fail "not marked resolved"
rm letter.merge.asc
git commit -qm resolved

# a macro whose text form loses bytes (a header byte 0, a raw "{" among
# the keys): the two sides' bytes, each where it changed
lossy 'one{CR}two and three{x}' >lossy.mac
commit lossy
git branch theirs3
lossy 'ONE{CR}two and three{x}' >lossy.mac
commit ours3
on theirs3
lossy 'one{CR}two and three{y}' >lossy.mac
commit theirs3
on main
git merge -q --no-edit theirs3 >"$top/out" 2>&1 || fail "a lossy macro: $(cat "$top/out")"
lossy 'ONE{CR}two and three{y}' | cmp - lossy.mac || fail "the lossy macro's bytes"
git branch theirs4
lossy 'ONE{CR}two and 3{y}' >lossy.mac
commit ours4
on theirs4
lossy 'ONE{CR}two and III{y}' >lossy.mac
commit theirs4
on main
rc=0; git merge -q --no-edit theirs4 >"$top/out" 2>&1 || rc=$?
test "$rc" != 0 || fail "the same bytes of a lossy macro merged"
lossy 'ONE{CR}two and 3{y}' | cmp - lossy.mac || fail "ours not kept (lossy)"
git merge --abort

# an assembler's macro file named .mac: git's own text merge
printf 'one\ntwo\nthree\nfour\nfive\n' >asm.mac
commit asm
git branch theirs5
printf 'ONE\ntwo\nthree\nfour\nfive\n' >asm.mac
commit ours5
on theirs5
printf 'one\ntwo\nthree\nfour\nFIVE\n' >asm.mac
commit theirs5
on main
git merge -q --no-edit theirs5 >"$top/out" 2>&1 || fail "a text .mac: $(cat "$top/out")"
cmp asm.mac <(printf 'ONE\ntwo\nthree\nfour\nFIVE\n') || fail "the text .mac merged"
# added on both sides: no base, so the difference is a conflict, and the
# same file added twice merges
git branch theirs6
mk 'one\rtwo\r' >added.mac
cp added.mac same.mac
commit ours6
on theirs6
mk 'one\rTWO\r' >added.mac
mk 'one\rtwo\r' >same.mac
commit theirs6
on main
rc=0; git merge -q --no-edit theirs6 >"$top/out" 2>&1 || rc=$?
test "$rc" != 0 || fail "two additions merged"
grep -q 'added.mac: 1 conflict in the keys' "$top/out" || fail "the added file's conflict: $(cat "$top/out")"
mk 'one\rtwo\r' | cmp - added.mac || fail "ours not kept (added)"
mk 'one\rtwo\r' | cmp - same.mac || fail "the same file added twice"
grep -qx $'TWO{CR}\r' added.merge.asc || fail "theirs not in the added file's text"
git merge --abort
rm -f added.merge.asc
echo ok
