#!/usr/bin/env bash
# Builds this consumer three ways and runs each build at a tmux terminal:
#   1. against the installed kit in PREFIX, through find_package;
#   2. from the tolvenka source tree, through add_subdirectory;
#   3. by the compiler line lsdemo.cpp gives, with the kit's pkg-config
#      files.
# usage: examples/consumer/check.sh PREFIX [SOURCE]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(cd "$1" && pwd)
src=$(cd "${2:-$here/../..}" && pwd)
work=$(mktemp -d)
sock=lsdemo-check-$$
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cmake -S "$here" -B "$work/found" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/found" -j2 >/dev/null
cmake -S "$here" -B "$work/subdir" -DTOLVENKA_SOURCE="$src" >/dev/null
cmake --build "$work/subdir" -j2 >/dev/null
libdir=$(dirname "$(find "$prefix" -name tolvenka-host.pc | head -n1)")
PKG_CONFIG_PATH="$libdir" "$here/../kitbuild.sh" "$here/lsdemo.cpp" "$work/lsdemo-pc"

# a directory to list: three 8.3 names (listed in byte order of the host names), and one that is not (never listed)
files=$work/files
mkdir "$files"
: >"$files/ALPHA.TXT"; : >"$files/beta.mac"; : >"$files/GAMMA"; : >"$files/not-an-8.3-name.text"

# run one build in an 80 x 25 terminal of the 16 ANSI colours, wait for
# its end, read the screen
atterm() {
  tmux -L "$sock" -f /dev/null new-session -d -x 80 -y 25 \
    "cd '$files' && env -u COLORTERM TERM=screen '$1'; printf '\\033]2;ended\\007'; exec sleep 60" \; set -g status off
  for _ in $(seq 100); do
    [ "$(tmux -L "$sock" display -p '#{pane_title}')" = ended ] && break
    sleep 0.1
  done
  tmux -L "$sock" capture-pane -p
  # the title bar's attribute 1Fh: bright white on blue
  tmux -L "$sock" capture-pane -p -e | head -n1 | grep -q $'\e\[44m' || echo "(title bar not blue)"
  tmux -L "$sock" kill-server
}

fail=0
for bin in "$work/found/lsdemo" "$work/subdir/lsdemo" "$work/lsdemo-pc"; do
  screen=$(atterm "$bin")
  want=$(printf '  lsdemo: the files in this directory\n\n   ALPHA.TXT\n   GAMMA\n   BETA.MAC\n\n3 files')
  got=$(printf '%s\n' "$screen" | sed -n 1,7p | sed 's/ *$//')
  if [ "$got" != "$want" ] || [[ $screen == *"(title bar not blue)"* ]]; then
    echo "consumer: $bin at a terminal showed:" >&2
    printf '%s\n' "$screen" >&2
    fail=1
  fi
  # without a terminal nothing is drawn: only the count
  out=$(cd "$files" && "$bin" </dev/null)
  if [ "$out" != "3 files" ]; then
    echo "consumer: $bin without a terminal wrote: $out" >&2
    fail=1
  fi
done
# from the source tree a target sees the headers of the libraries it
# links and no others: with tolvenka::scrnio alone <tolvenka/scrnio.h>
# builds, and <tolvenka/host.h> and <tolvenka/display.h> are not found
probe=$work/probe
mkdir "$probe"
cat >"$probe/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(probe LANGUAGES CXX)
set(TOLVENKA_TESTS OFF)
add_subdirectory("$src" tolvenka EXCLUDE_FROM_ALL)
foreach(h scrnio host display)
  file(WRITE \${PROJECT_BINARY_DIR}/\${h}.cpp "#include <tolvenka/\${h}.h>\\n")
  add_library(probe_\${h} OBJECT \${PROJECT_BINARY_DIR}/\${h}.cpp)
  target_link_libraries(probe_\${h} PRIVATE tolvenka::scrnio)
endforeach()
EOF
cmake -S "$probe" -B "$probe/build" >/dev/null
if ! cmake --build "$probe/build" -j2 --target probe_scrnio >"$probe/scrnio.log" 2>&1; then
  echo "consumer: <tolvenka/scrnio.h> with tolvenka::scrnio does not build:" >&2
  cat "$probe/scrnio.log" >&2
  fail=1
fi
for h in host display; do
  if cmake --build "$probe/build" --target "probe_$h" >"$probe/$h.log" 2>&1; then
    echo "consumer: tolvenka::scrnio alone reaches <tolvenka/$h.h>" >&2
    fail=1
  elif ! grep -q "tolvenka/$h.h: No such file" "$probe/$h.log"; then
    echo "consumer: <tolvenka/$h.h> with tolvenka::scrnio fails otherwise:" >&2
    cat "$probe/$h.log" >&2
    fail=1
  fi
done

[ $fail = 0 ] && echo "consumer check: ok (find_package, add_subdirectory, pkg-config; from the source tree only the linked libraries' headers)"
exit $fail
