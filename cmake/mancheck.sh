#!/usr/bin/env bash
# The section-3 pages: lint clean (mandoc, groff), every name of a page's
# NAME section (each a link page) described in its page, every name an
# archive publishes (a global one, or one directly in namespace tolvenka)
# named by a page, and so every function, variable, type and constant a
# header declares there (hnames.awk), inline ones and constants included;
# the sanitizer's twins of globals are passed over.  The other way round,
# every name of a NAME section and every function a SYNOPSIS declares is
# declared by one of the installed headers (KIT-HEADER).
# usage: mancheck.sh PAGE... -- ARCHIVE... [-- HEADER... [-- KIT-HEADER...]]
set -euo pipefail
pages=() archives=() headers=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do pages+=("$1"); shift; done
[ $# -gt 0 ] && shift
while [ $# -gt 0 ] && [ "$1" != -- ]; do archives+=("$1"); shift; done
[ $# -gt 0 ] && shift
while [ $# -gt 0 ] && [ "$1" != -- ]; do headers+=("$1"); shift; done
[ $# -gt 0 ] && shift
kit=("$@")
[ ${#pages[@]} -gt 0 ] || { echo "usage: $0 PAGE... -- ARCHIVE... [-- HEADER...]" >&2; exit 2; }
command -v mandoc >/dev/null || { echo "mancheck: no mandoc" >&2; exit 77; }

bad=0
declare -A named
for p in "${pages[@]}"; do
  mandoc -Tlint -W warning "$p" || bad=1
  groff -man -ww -z "$p" || bad=1
  # the NAME section's names, before its "\-"
  names=$(awk '/^\.SH/ { on = ($2 == "NAME"); next } on' "$p" | tr '\n' ' ' | sed 's/\\-.*//; s/,/ /g')
  body=$(awk '/^\.SH/ { on = ($2 != "NAME") } on' "$p")
  for n in $names; do
    named[$n]=1
    [[ $n == tolvenka-* ]] && continue  # the page's own
    grep -Eq "(^|[^A-Za-z0-9_])$n([^A-Za-z0-9_]|$)" <<<"$body" || { echo "$p: $n named but not described" >&2; bad=1; }
  done
done
for a in "${archives[@]}"; do
  while read -r n; do
    [ -n "${named[$n]:-}" ] || { echo "$(basename "$a"): $n has no manual page" >&2; bad=1; }
  done < <(nm -C --defined-only -g "$a" |
           awk 'NF >= 3 && $2 ~ /^[TDBR]$/ && $3 !~ /^__odr_asan/ { $1 = ""; $2 = ""; sub(/^ +/, ""); print }' |
           sed 's/(.*//; s/\[abi:[a-z0-9]*\]//; s/^tolvenka:://' | grep -v -e :: -e ' ' | sort -u)
done
for h in ${headers[@]+"${headers[@]}"}; do
  while read -r n; do
    [ -n "${named[$n]:-}" ] || { echo "$(basename "$h"): $n has no manual page" >&2; bad=1; }
  done < <(awk -f "$(dirname "$0")/hnames.awk" "$h" | sort -u)
done
# the installed headers' words, comments left out
declared=
if [ ${#kit[@]} -gt 0 ]; then
  declared=" $(sed 's://.*$::' "${kit[@]}" | grep -oE '[A-Za-z_][A-Za-z0-9_]*' | sort -u | tr '\n' ' ') "
fi
if [ -n "$declared" ]; then
  for p in "${pages[@]}"; do
    names=$(awk '/^\.SH/ { on = ($2 == "NAME"); next } on' "$p" | tr '\n' ' ' | sed 's/\\-.*//; s/,/ /g')
    # a SYNOPSIS line's function: the word before its "(", past any "::"
    funcs=$(awk '/^\.SH/ { on = ($2 == "SYNOPSIS"); next } on && /^\.B/' "$p" | sed 's/\\-/-/g; s/"//g' |
            grep -oE '[A-Za-z_][A-Za-z0-9_:]*\(' | sed 's/($//; s/.*:://' | sort -u)
    for n in $names $funcs; do
      [[ $n == tolvenka-* ]] && continue
      [[ $declared == *" $n "* ]] || { echo "$p: $n is named but no installed header declares it" >&2; bad=1; }
    done
  done
fi
[ $bad = 0 ] && echo "mancheck: ${#pages[@]} pages, every published name described"
exit $bad
