#!/usr/bin/env bash
# git shows macro files key by key through tolvenka-cat --diff, in a
# scratch repository: git diff, git log -p and git show.
# usage: git_test.sh TOLVENKA-CAT EXAMPLES-DIR
set -euo pipefail
cat=$1 examples=$2
command -v git >/dev/null || { echo "no git"; exit 77; }
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
mkdir "$top/repo"
cd "$top/repo"
out=$top
export HOME=$top GIT_CONFIG_NOSYSTEM=1 GIT_PAGER=cat LC_ALL=C
git init -q .
git config user.name test
git config user.email test@localhost
fail() { echo "FAIL: $*" >&2; exit 1; }

cp "$examples/demo.mac" demo.mac
cp "$examples/demo.mac" other.MAC
git add demo.mac other.MAC
git commit -qm one
# without the driver: binary
"$cat" demo.mac | sed 's/{f1}/{f2}/' | "$cat" -r -o demo.mac 2>/dev/null
git diff --stat | grep -q 'Bin' || fail "a macro file without the driver is not binary"

printf '*.mac diff=tolvenka\n*.MAC diff=tolvenka\n' >.gitattributes
git config diff.tolvenka.textconv "$cat --diff"
"$cat" other.MAC | sed 's/{Esc}/{CR}/' | "$cat" -r -o other.MAC 2>/dev/null
git diff >"$out"/diff
grep -qx -- '- \\ backslash{Esc}{f1}{UA}{UA}{DA}{<PgDn>}{Ctrl-Left}{Ctrl-<PgUp>}{200}' "$out"/diff ||
  fail "git diff lacks the old line"
grep -qx -- '+ \\ backslash{Esc}{f2}' "$out"/diff ||
  fail "git diff lacks the new line"
# an Enter typed: the line ends there, and the next begins with what followed
grep -qx -- '+ \\ backslash{CR}' "$out"/diff ||
  fail "git diff lacks the upper-case file's change"
grep -qx -- '+{f1}{UA}{UA}{DA}{<PgDn>}{Ctrl-Left}{Ctrl-<PgUp>}{200}' "$out"/diff ||
  fail "git diff lacks the line after the Enter"
grep -q 'Binary' "$out"/diff && fail "git diff still says binary"
git add -A
git commit -qm two
git show HEAD -- demo.mac >"$out"/show
grep -qx -- '+ \\ backslash{Esc}{f2}' "$out"/show ||
  fail "git show"
git log -p -- demo.mac >"$out"/log
grep -qx -- '- \\ backslash{Esc}{f1}{UA}{UA}{DA}{<PgDn>}{Ctrl-Left}{Ctrl-<PgUp>}{200}' "$out"/log ||
  fail "git log -p"

# what does not convert is one line, and the diff goes on to the next file
head -c 70000 /dev/zero >demo.mac
"$cat" other.MAC | sed 's/{Ctrl-E}/{Ctrl-F}/' | "$cat" -r -o other.MAC 2>/dev/null
git diff >"$out"/diff || fail "git diff failed"
grep -qx -- '+(tolvenka-cat: not shown: File too large (65,536 bytes or more))' "$out"/diff ||
  fail "the file that does not convert"
grep -qx -- '+{066}{f4}{0x1B} to disk{f8}{f3}{Ctrl-F}The quick' "$out"/diff ||
  fail "the diff stopped before the next file"
# an assembler's macro file under the same attributes: its own text
printf 'mov ax,1\r\nint 21h\n' >asm.mac
git add asm.mac && git commit -qm asm
printf 'mov ax,2\r\nint 21h\n' >asm.mac
git diff -- asm.mac >"$out"/diff
grep -qx -- '-mov ax,1^M' "$out"/diff && grep -qx -- '+mov ax,2^M' "$out"/diff || fail "a .mac that is no macro file"
grep -q '{' "$out"/diff && fail "a .mac that is no macro file shown as tokens"
# one key typed near the start changes one line, not all that follow
cp "$examples/demo.mac" demo.mac
git add demo.mac && git commit -qm back
"$cat" demo.mac | sed 's/Hello/Hallo!/' | "$cat" -r -o demo.mac 2>/dev/null
git diff -- demo.mac >"$out"/diff
test "$(grep -c '^[-+][^-+]' "$out"/diff)" = 2 || fail "a small edit: $(cat "$out"/diff)"
echo ok
