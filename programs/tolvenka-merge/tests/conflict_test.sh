#!/usr/bin/env bash
# A conflict as a team meets it, with real git in scratch repositories: a
# header clash between markers, a commit of ours stopped by the pre-commit
# hook, the earlier conflict text replaced by the next merge, the conflict
# style, the command printed for a paste from a subfolder, odd names, and
# --finish refusing what is no regular file.
# usage: conflict_test.sh TOLVENKA-MERGE
set -euo pipefail
merge=$1
command -v git >/dev/null || { echo "no git"; exit 77; }
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
export HOME=$top GIT_CONFIG_NOSYSTEM=1 GIT_PAGER=cat LC_ALL=C
unset GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE
fail() { echo "FAIL: $*" >&2; exit 1; }
# a macro file: the description $2 at the header's start, mode AUTOCR, then the keys $1
mk() { printf '%s%*s\001%38s' "$2" $((61 - ${#2})) '' ''; printf "$1"; }
commit() { git add -A && git commit -qm "$1"; }
# a fresh repository $1 with the driver and the hook; file $2 made by mk with $3 $4
repo() {
  mkdir -p "$top/$1" && cd "$top/$1"
  git init -q -b main .
  git config user.name test && git config user.email test@localhost
  printf '*.mac merge=tolvenka\n' >.gitattributes
  git config merge.tolvenka.driver "$merge -- %O %A %B %P %S %X %Y"
  printf '#!/bin/sh\nexec "%s" --pending\n' "$merge" >.git/hooks/pre-commit
  chmod +x .git/hooks/pre-commit
  mkdir -p "$(dirname "$2")"
  mk "$3" "$4" >"$2"
  commit base
  git branch theirs
}
# ours and theirs: file $1 as mk makes it of $2 $3 (ours) and $4 $5 (theirs)
sides() {
  mk "$2" "$3" >"$1" && commit ours
  git checkout -q theirs && mk "$4" "$5" >"$1" && commit theirs && git checkout -q main
}
conflicted() {  # git merge theirs must fail; its output in $top/out
  local rc=0
  git merge -q --no-edit theirs >"$top/out" 2>&1 || rc=$?
  test "$rc" != 0 || fail "$1: merged: $(cat "$top/out")"
}

# 1: a header clash is each side's header between git's markers; --finish
# refuses it until resolved, and then writes exactly the side taken
repo clash letter.mac 'Dear Sir\r' 'Invoice letter'
sides letter.mac 'Dear Sir\r' 'Invoice LETTER' 'Dear Sir\r' 'Invoice memo  '
conflicted "a header clash"
grep -q "letter.mac: header bytes 8,10,11,12,13 changed on both sides" "$top/out" || fail "the clash told: $(cat "$top/out")"
mk 'Dear Sir\r' 'Invoice LETTER' | cmp - letter.mac || fail "ours not kept"
grep -qx $'<<<<<<< ours\r' letter.merge.asc || fail "no markers around the header"
grep -q '^Invoice memo  ' letter.merge.asc || fail "theirs' header not in the text"
grep -q 'Invoice mEmo' letter.merge.asc && fail "a header mixed of both sides"
rc=0; "$merge" --finish letter.merge.asc letter.mac >"$top/out" 2>&1 || rc=$?
test "$rc" = 1 || fail "--finish of a header clash: $rc"
grep -q "letter.merge.asc:1:1: error: a line of git's conflict markers" "$top/out" || fail "the findings: $(cat "$top/out")"
mk 'Dear Sir\r' 'Invoice LETTER' | cmp - letter.mac || fail "--finish wrote a clash"
# theirs taken: the markers and ours' header lines go
awk '/^<<<<<<< /{skip=1; next} /^=======/{skip=0; next} /^>>>>>>> /{next} !skip' letter.merge.asc >"$top/t"
cp "$top/t" letter.merge.asc
# 2: a commit of ours with the conflict text there is stopped by the hook
rc=0; git commit -qam "ours, unfinished" >"$top/out" 2>&1 || rc=$?
test "$rc" != 0 || fail "git commit -a committed ours past a conflict"
grep -q "letter.mac: the merge is not finished" "$top/out" || fail "the hook's reason: $(cat "$top/out")"
git reset -q --mixed  # the commit -a staged ours: back to the merge's index
"$merge" --finish letter.merge.asc letter.mac >"$top/out" 2>&1 || fail "--finish theirs: $(cat "$top/out")"
mk 'Dear Sir\r' 'Invoice memo  ' | cmp - letter.mac || fail "theirs' header not exactly theirs"
git commit -qm resolved || fail "the commit after --finish"

# 3: after an abort the next merge replaces its own conflict text; one
# edited since stays, and --pending --clear forgets the records
repo again a.mac 'one\r' ''
sides a.mac 'ONE\r' '' 'One\r' ''
conflicted "the first merge"
git merge --abort
"$merge" --pending || fail "--pending after the merge was given up"
conflicted "the merge again"
test -e a.merge-1.asc && fail "a stale conflict text piled up"
test "$("$merge" --pending 2>&1 | grep -c 'the merge is not finished')" = 1 || fail "the merge given up still recorded"
grep -qx $'ONE{CR}\r' a.merge.asc || fail "the text made again"
printf 'edited\r\n' >>a.merge.asc
git merge --abort
conflicted "the merge a third time"
test -e a.merge-1.asc || fail "a conflict text edited since was replaced"
grep -qx 'edited' <(tr -d '\r' <a.merge.asc) || fail "the edited text changed"
git add a.mac
"$merge" --pending >/dev/null 2>&1 && fail "--pending passed with a conflict text of ours"
"$merge" --pending --clear || fail "--pending --clear"
"$merge" --pending || fail "--pending after --clear"
git merge --abort
rm -f a.merge*.asc

# two files in conflict in one merge: each recorded
repo two a.mac 'one\r' ''
mk 'one\r' '' >b.mac && commit b && git branch -f theirs
mk 'ONE\r' '' >a.mac && mk 'ONE\r' '' >b.mac && commit ours
git checkout -q theirs && mk 'One\r' '' >a.mac && mk 'One\r' '' >b.mac && commit theirs && git checkout -q main
conflicted "two files"
test "$("$merge" --pending 2>&1 | grep -c 'the merge is not finished')" = 2 || fail "two conflicts, not both recorded"
git merge --abort

# 4: merge.conflictStyle diff3 shows the base; the label of theirs is git's
repo style a.mac 'one\rtwo\r' ''
git config merge.conflictStyle diff3
sides a.mac 'ONE\rtwo\r' '' 'One\rtwo\r' ''
conflicted "diff3"
grep -qx $'||||||| base\r' a.merge.asc || fail "no base in diff3: $(cat a.merge.asc)"
grep -qx $'one{CR}\r' a.merge.asc || fail "the base's line"
grep -qx $'>>>>>>> theirs\r' a.merge.asc || fail "theirs' label"
# the name git gives HEAD, where it sets one, labels ours
mk 'one\rtwo\r' '' >"$top/o1" && mk 'ONE\rtwo\r' '' >"$top/a1" && mk 'One\rtwo\r' '' >"$top/b1"
rc=0; env "GITHEAD_$(git rev-parse HEAD)=mainline" "GITHEAD_$(git rev-parse theirs)=topic" \
  "$merge" -- "$top/o1" "$top/a1" "$top/b1" b.mac %S %X %Y 2>/dev/null || rc=$?
test "$rc" = 1 && grep -qx $'<<<<<<< mainline\r' b.merge.asc && grep -qx $'>>>>>>> topic\r' b.merge.asc ||
  fail "the labels from GITHEAD_*: $rc $(cat b.merge.asc)"
rm b.merge.asc
git merge --abort
rm -f a.merge.asc
# a .mac of text gets git's own merge in the same style: diff3 keeps the
# lines both sides begin with inside the markers (zdiff3 would not)
printf '1\n2\n3\n' >t.mac && commit text && git branch -f theirs
printf 'X\nsame\nA\n' >t.mac && commit ours-text
git checkout -q theirs && printf 'X\nsame\nB\n' >t.mac && commit theirs-text && git checkout -q main
conflicted "a text .mac"
grep -qx '||||||| base' t.mac && grep -q -A1 '^<<<<<<< ours$' t.mac && test "$(grep -A1 '^<<<<<<< ours$' t.mac | tail -1)" = X ||
  fail "git's merge of a text .mac in diff3: $(cat t.mac)"
git merge --abort
rm -f .git/tolvenka/conflicts && mkdir .git/tolvenka/conflicts
rc=0; "$merge" --pending 2>"$top/out" || rc=$?
test "$rc" = 2 && grep -q "tolvenka/conflicts: the conflict records cannot be read" "$top/out" ||
  fail "unreadable records: $rc $(cat "$top/out")"
rmdir .git/tolvenka/conflicts

# 5: from a subfolder the printed command, pasted, finishes the merge;
# names a shell would read otherwise, and one that begins with "-"
repo names "sub/q'u \$(touch PWNED);x.mac" 'one\r' ''
sides "sub/q'u \$(touch PWNED);x.mac" 'ONE\r' '' 'One\r' ''
cd sub
rc=0; git merge -q --no-edit theirs >"$top/out" 2>&1 || rc=$?
test "$rc" != 0 || fail "the odd name merged"
cmd=$(grep -- '--finish' "$top/out" | sed 's/^  //')
case $cmd in "tolvenka-merge --finish -- 'q'\\''u \$(touch PWNED);x.merge.asc' 'q'\\''u \$(touch PWNED);x.mac'") ;;
  *) fail "the command printed: $cmd" ;; esac
grep -v -e '^<<<<<<<' -e '^=======' -e '^>>>>>>>' -e '^ONE' "q'u \$(touch PWNED);x.merge.asc" >"$top/t"
cp "$top/t" "q'u \$(touch PWNED);x.merge.asc"
sh -c "${cmd/tolvenka-merge/\"\$0\"}" "$merge" || fail "the pasted command"
test ! -e PWNED && test ! -e ../PWNED || fail "the pasted command ran a command"
mk 'One\r' '' | cmp - "q'u \$(touch PWNED);x.mac" || fail "the odd name finished"
cd ..
git commit -qm resolved
mk 'one\r' '' >-dash.mac && commit dash && git branch -f theirs
sides -dash.mac 'one\rtwo\r' '' 'zero\rone\r' ''
git merge -q --no-edit theirs >"$top/out" 2>&1 || fail "a name beginning with -: $(cat "$top/out")"
mk 'zero\rone\rtwo\r' '' | cmp - ./-dash.mac || fail "-dash.mac merged"

# a repository where nothing conflicted: the hook's check leaves nothing in it
repo plain p.mac 'one\r' ''
mk 'two\r' '' >p.mac && commit two
test ! -e .git/tolvenka || fail "the check made $(ls -d .git/tolvenka)"

# 6: a conflict on a private macro file leaves a private text
repo private p.mac 'one\r' ''
sides p.mac 'ONE\r' '' 'One\r' ''
chmod 600 p.mac && git update-index --refresh >/dev/null || true
(umask 022 && conflicted "a private file")
test "$(stat -c %a p.merge.asc)" = 600 || fail "the text of a 0600 file is $(stat -c %a p.merge.asc)"

# 7: --finish's TEXT and FILE: a FIFO is refused at once, and so is another user's link
mkfifo "$top/fifo"
rc=0; timeout 10 "$merge" --finish "$top/fifo" p.mac 2>"$top/out" || rc=$?
test "$rc" = 2 && grep -q "is a FIFO" "$top/out" || fail "a FIFO as TEXT: $rc $(cat "$top/out")"
printf 'one{CR}\r\n' >"$top/good.asc"
rc=0; timeout 10 "$merge" --finish "$top/good.asc" "$top/fifo" 2>"$top/out" || rc=$?
test "$rc" = 2 && grep -q "fifo: is a FIFO" "$top/out" || fail "a FIFO as FILE: $rc $(cat "$top/out")"
test -e "$top/good.asc" || fail "TEXT removed for a FILE not written"
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  chmod 755 "$top" && mkdir -m 1777 "$top/shared"
  printf 'secret{CR}\r\n' >"$top/secret.asc" && chmod 600 "$top/secret.asc"
  setpriv --reuid=65534 --regid=65534 --clear-groups ln -s "$top/secret.asc" "$top/shared/a.merge.asc"
  cp p.mac "$top/before"
  rc=0; "$merge" --finish "$top/shared/a.merge.asc" p.mac 2>"$top/out" || rc=$?
  test "$rc" = 2 && grep -q "a symbolic link of another user (uid 65534), not followed" "$top/out" ||
    fail "another user's link as TEXT: $rc $(cat "$top/out")"
  cmp "$top/before" p.mac || fail "p.mac written through another user's link"
fi
echo ok
