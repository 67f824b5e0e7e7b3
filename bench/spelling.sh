#!/usr/bin/env bash
# Runs at once on one new output in three spellings:
#   bench/spelling.sh TOLVENKA [ROUNDS [RUNS]]
# RUNS runs (default 200) of tolvenka M demo, M DEMO and M Demo started at
# once, ROUNDS times (default 300), in a scratch folder; prints how many
# rounds ended with more than one spelling of demo.asc, how many runs
# failed, and the slowest round.  As root, the same again with nobody
# holding an flock on the folder and on a file in it.
set -u
tolvenka=$1 rounds=${2:-300} runs=${3:-200}
[[ $tolvenka == /* ]] || tolvenka=$PWD/$tolvenka
scratch=$(mktemp -d) || exit 1
chmod 755 "$scratch"
holder=''
trap '[[ -n $holder ]] && kill "$holder"; rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
printf '%-100sabc' 'a macro' >demo.mac

measure()
{
    local split=0 failed=0 slow=0 round i t0 t1 got names=(demo DEMO Demo) pids
    for ((round = 0; round < rounds; round++)); do
        t0=$(date +%s%N)
        pids=()
        for ((i = 0; i < runs; i++)); do
            "$tolvenka" M "${names[i % 3]}" >/dev/null 2>&1 &
            pids+=($!)
        done
        for p in "${pids[@]}"; do wait "$p" || failed=$((failed + 1)); done
        t1=$(date +%s%N)
        (((t1 - t0) / 1000000 > slow)) && slow=$(((t1 - t0) / 1000000))
        got=$(compgen -G '[dD][eE][mM][oO].asc' | wc -l)
        ((got == 1)) || split=$((split + 1))
        rm -f -- [dD][eE][mM][oO].asc .*.tolvenka-*
    done
    echo "$1: $split of $rounds rounds with more than one spelling, $failed of $((rounds * runs)) runs failed ($runs runs at once; slowest round $slow ms)"
}

measure "alone"
if ((EUID == 0)) && command -v setpriv >/dev/null && command -v flock >/dev/null; then
    chmod 1777 "$scratch"
    setpriv --reuid=65534 --regid=65534 --clear-groups bash -c \
        'touch .lockfile; exec 8<.lockfile 9<. && flock 8 && flock 9 && exec sleep 100000' &
    holder=$!
    sleep 0.3
    measure "nobody holding locks"
fi
