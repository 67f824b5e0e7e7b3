#!/usr/bin/env bash
# Runs every libFuzzer target for a bounded time, starting from the committed
# seed corpus (fuzz/corpus/<target>, read only) and a scratch corpus of what
# the run finds.  A crash leaves its input as <target>-crash-* (or -leak-*,
# -timeout-*, -oom-*) beside the scratch corpus and makes the script fail.
#   fuzz/run.sh BUILDDIR [SECONDS] [TARGET...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build directory}
secs=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(mactoascii asciitomac roundtrip paths driver check)
work=${FUZZ_WORK:-$(mktemp -d)}
status=0
for t in "${targets[@]}"; do
  mkdir -p "$work/$t"
  dict=()
  case $t in asciitomac|driver|check) dict=(-dict="$here/keys.dict") ;; esac
  echo "== fuzz_$t for ${secs}s (scratch: $work/$t)"
  # stdout and stderr of the code under test closed: the driver's banner and
  # reports, asciitomac's notices (libFuzzer keeps its own report)
  if ! "$build/fuzz/fuzz_$t" -max_total_time="$secs" -max_len=4096 -timeout=10 \
        -rss_limit_mb=2048 -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$work/$t-" \
        "${dict[@]}" "$work/$t" "$here/corpus/$t" 2>"$work/$t.log"; then
    echo "fuzz_$t FAILED:"; tail -60 "$work/$t.log"; ls "$work/$t"-* 2>/dev/null || true
    status=1
  else
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)|^#[0-9]+.*DONE' "$work/$t.log" | tr '\n' ' '; echo
  fi
done
exit $status
