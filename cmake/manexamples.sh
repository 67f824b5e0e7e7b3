#!/usr/bin/env bash
# Every example of the section-3 pages (each .EX block) built as the page
# shows it: by the compiler line of the "Build with" that follows it (or
# the last one before, for a block after the last), against the kit that
# PKG_CONFIG_PATH (or PKG_CONFIG_LIBDIR) points to.  A block with no main
# is compiled alone (-c).
# usage: cmake/manexamples.sh PAGE...
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 PAGE..." >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# roff to text: the escapes the pages' examples use
unroff() { sed -e 's/\\(dq/"/g; s/\\(aq/'"'"'/g; s/\\-/-/g; s/\\&//g; s/\\e/\\/g'; }

n=0 bad=0
for page in "$@"; do
  name=$(basename "$page" .3)
  # blocks into files, each followed by the build line that applies to it
  awk -v dir="$work" -v page="$name" '
    /^\.EX$/ { f = sprintf("%s/%s-%d.cpp", dir, page, ++k); inex = 1; printf "" >f; pend[++np] = f; next }
    /^\.EE$/ { inex = 0; close(f); next }
    inex { print >f; next }
    /Build (each )?with/ { want = 1; next }
    want && /^\.BR? / {
      line = $0; sub(/^\.BR? +/, "", line); gsub(/"/, "", line); sub(/ *[.;]$/, "", line)
      for (i = 1; i <= np; i++) print pend[i] "\t" line; np = 0; last = line; want = 0
    }
    END { for (i = 1; i <= np; i++) print pend[i] "\t" last }
  ' "$page" >"$work/$name.list"
  while IFS=$'\t' read -r src line; do
    unroff <"$src" >"$src.tmp" && mv "$src.tmp" "$src"
    line=$(unroff <<<"$line")
    [[ $line == c++\ * ]] || { echo "$page: no compiler line for an example" >&2; bad=1; continue; }
    line=${line#c++ }
    # shellcheck disable=SC2016  # "$src" for the eval below
    line=$(sed -E 's/(^| )[A-Za-z0-9_]+\.cpp( |$)/\1"$src"\2/' <<<"$line")
    out=${src%.cpp}
    grep -Eq '(^| )main\(' "$src" || grep -q '^TEST(' "$src" || { line="-c $line"; out=$out.o; }
    n=$((n + 1))
    eval "${CXX:-c++} -Wall -Wextra -Werror -o \"\$out\" $line" ||
      { echo "$page: this example does not build:" >&2; cat -n "$src" >&2; bad=1; }
  done <"$work/$name.list"
done
[ $bad = 0 ] && echo "manexamples: $n examples built as their pages show"
exit $bad
