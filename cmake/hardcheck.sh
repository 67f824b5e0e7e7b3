#!/usr/bin/env bash
# The hardening of a build: each program position-independent (a DYN image
# flagged PIE) with full RELRO (GNU_RELRO and BIND_NOW), and the objects
# and archives it is made of built with the stack protector and
# _FORTIFY_SOURCE.  A static glibc program holds __stack_chk_fail and the
# __*_chk functions whatever its own code is, so those are looked for in
# the objects: some reference each, none calls the printf family
# unfortified, and where an object has debug information its producer line
# names the stack protector.
# usage: hardcheck.sh PROGRAM... -- OBJECT-OR-ARCHIVE...
set -euo pipefail
progs=() objs=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do progs+=("$1"); shift; done
[ $# -gt 0 ] && shift
objs=("$@")
if [ ${#progs[@]} = 0 ] || [ ${#objs[@]} = 0 ]; then
  echo "usage: $0 PROGRAM... -- OBJECT..." >&2
  exit 2
fi

bad=0
fail() { echo "hardcheck: $*" >&2; bad=1; }
for p in "${progs[@]}"; do
  n=$(basename "$p")
  # (read whole first: a grep -q that stops early fails the pipe)
  info=$(readelf -hld "$p")
  grep -q 'Type: *DYN' <<<"$info" || fail "$n is not position-independent"
  grep -Eq 'FLAGS_1.*PIE' <<<"$info" || fail "$n is not flagged PIE (a shared library?)"
  grep -q GNU_RELRO <<<"$info" || fail "$n has no RELRO"
  grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$info" || fail "$n binds lazily"
done

refs=$(nm -A -u "${objs[@]}" 2>/dev/null)
grep -q ' __stack_chk_fail$' <<<"$refs" || fail "no object calls __stack_chk_fail: no stack protector"
grep -Eq ' __[a-z0-9_]+_chk$' <<<"$refs" || fail "no object calls a fortified function: no _FORTIFY_SOURCE"
plain=$(grep -E ' U (v?[fsd]?printf|v?snprintf)$' <<<"$refs" || true)
[ -z "$plain" ] || fail "printf family called unfortified: $(tr '\n' ' ' <<<"$plain")"
while read -r producer; do
  [[ $producer == *-fstack-protector-strong* || $producer == *-fstack-protector-all* ]] ||
    fail "an object built without the stack protector: $producer"
done < <(for o in "${objs[@]}"; do readelf --debug-dump=info "$o" 2>/dev/null; done |
         sed -n 's/.*DW_AT_producer *: *\(([^)]*): \)\{0,1\}//p' | sort -u)
[ $bad = 0 ] && echo "hardcheck: ${#progs[@]} programs, ${#objs[@]} objects and archives hardened"
exit $bad
