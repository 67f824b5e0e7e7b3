#!/usr/bin/env bash
# The program's outputs as a second local user (nobody) and runs at once
# meet them:
#   attack_test.sh CASE TOLVENKA
# CASE: private, names, attributes, links, spelling, orphans.  Run as root,
# which hands files and folders to nobody through setpriv.  Exit 77 with
# the reason where the case cannot be tried here.
set -u
case=$1 tolvenka=$2
[[ $tolvenka == /* ]] || tolvenka=$PWD/$tolvenka
skip() { echo "skipped: $*"; exit 77; }
((EUID == 0)) || skip "another user's files need root"
command -v setpriv >/dev/null || skip "no setpriv"
nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }

scratch=$(mktemp -d) || exit 1
chmod 755 "$scratch"
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
printf '%-100s' 'a macro' >demo.mac
printf 'abc' >>demo.mac
fails=0
fail() { echo "$*"; fails=$((fails + 1)); }

# Where the file system offers unnamed temporaries a run makes one; with
# named=1 the tests below see the other case, the open of the unnamed one
# failing as a file system without them fails it: which of the run's
# openat calls that is, for ARGS... in a copy of this folder's outputs,
# in $unnamedat.
named=0 unnamedat=''
probe()
{
    command -v strace >/dev/null || skip "no strace to see a run's calls"
    mkdir .probe && cp [dD][eE][mM][oO].* .probe/
    (cd .probe && ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=openat -o ../.calls "$tolvenka" "$@" >/dev/null 2>&1)
    unnamedat=$(grep -v -e '--- SIG' -e '+++' .calls | grep -n O_TMPFILE | head -1 | cut -d: -f1)
    rm -rf .probe .calls
    [[ -n $unnamedat ]] || skip "no unnamed temporaries here"
}

# tolvenka ARGS... with no unnamed temporary (named=1)
namedrun()
{
    probe "$@"
    ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -e trace=openat -e "inject=openat:error=EOPNOTSUPP:when=$unnamedat" \
        "$tolvenka" "$@" >/dev/null 2>&1
}

# tolvenka ARGS... in the background, stopped just after its first fsync
# (its output's), before it names its output; once stopped there, its
# process id in $pid and, for a named temporary, its name in $t.  resume
# lets it go on and gives its status.
held()
{
    command -v strace >/dev/null || skip "no strace to hold a run in its fsync"
    ((named)) && probe "$@"
    local known
    known=$(temporaries)
    local no=()
    ((named)) && no=(-e trace=fsync,openat -e "inject=openat:error=EOPNOTSUPP:when=$unnamedat")
    rm -f .held
    # (the leak check of a sanitizer build does not work under ptrace)
    ASAN_OPTIONS=detect_leaks=0 strace -f -o .held -e trace=fsync "${no[@]}" \
        -e inject=fsync:signal=SIGSTOP:when=1 "$tolvenka" "$@" >/dev/null 2>&1 &
    tracer=$!
    # strace writes each line as it ends; the stop is its last until SIGCONT
    local stop='' end=$((SECONDS + 300))
    until stop=$(grep -m1 -e '--- stopped by SIGSTOP ---' .held 2>/dev/null); do
        kill -0 "$tracer" 2>/dev/null && ((SECONDS < end)) || { echo "no held run"; cat .held; exit 1; }
        sleep 0.05
    done
    pid=${stop%% *}
    t=$(temporaries | grep -v -x -F -e "${known:-/}")
    [[ -n $t || $named == 0 ]] || { echo "no temporary of the held run"; exit 1; }
}
resume() { kill -CONT "$pid" && wait "$tracer"; }

temporaries() { compgen -G '.demo.asc.tolvenka-*'; }

case $case in
private)
    # a new output while it is written: no one else may read it; unnamed,
    # it has no name at all, and its descriptor is open to no one else
    for named in 0 1; do
        rm -f demo.asc
        held M demo
        if ((named)); then
            mode=$(stat -c %a "$t")
            [[ $mode == 600 ]] || fail "the temporary $t is mode $mode while written"
            nobody cat "$t" >/dev/null 2>&1 && fail "nobody read the temporary $t"
        else
            [[ -z $(compgen -G '.*tolvenka*') ]] || fail "an unnamed temporary has a name: $(compgen -G '.*tolvenka*')"
            for fd in /proc/"$pid"/fd/*; do
                nobody cat "$fd" >/dev/null 2>&1 && fail "nobody read $fd"
            done
        fi
        resume 2>/dev/null
        um=$(umask)
        want=$(printf '%o' $((0666 & ~8#$um)))
        [[ $(stat -c %a demo.asc) == "$want" ]] || fail "a new output is mode $(stat -c %a demo.asc), not $want"
        # a private file replaced: no one else reads the new content, then or after
        chmod 600 demo.asc
        held M demo
        ((named)) && { nobody cat "$t" >/dev/null 2>&1 && fail "nobody read the replacing temporary"; }
        resume 2>/dev/null
        [[ $(stat -c %a demo.asc) == 600 ]] || fail "the replaced file is mode $(stat -c %a demo.asc)"
    done
    ;;
names)
    # in a PID namespace the run's process id is known in advance; nobody
    # plants links under every name a counter would give it
    unshare --pid --fork true 2>/dev/null || skip "no PID namespace to be had"
    mkdir -m 1777 shared
    cp demo.mac shared/
    # shellcheck disable=SC2016 # expanded by nobody's shell
    nobody bash -c 'for p in 1 2; do for n in $(seq 100); do
        ln -s /dev/null "shared/.demo.asc.tolvenka-$p-$n"; done; done'
    out=$(cd shared && unshare --pid --fork "$tolvenka" M demo 2>&1) || fail "with the names planted: $out"
    [[ $(head -c 7 shared/demo.asc) == 'a macro' ]] || fail "no demo.asc written among the planted names"
    ;;
attributes)
    command -v setfacl >/dev/null || skip "no setfacl (package acl)"
    command -v setfattr >/dev/null || skip "no setfattr (package attr)"
    touch demo.asc
    chmod 640 demo.asc
    setfacl -m u:nobody:r,g::-,m::r demo.asc 2>/dev/null || skip "no access lists on $(df --output=fstype . | tail -1)"
    setfattr -n user.origin -v kept demo.asc 2>/dev/null || skip "no user attributes on $(df --output=fstype . | tail -1)"
    before=$(getfacl -c demo.asc)
    command -v setcap >/dev/null && setcap cap_net_raw+ep demo.asc
    "$tolvenka" M demo >/dev/null || fail "tolvenka M failed"
    [[ $(getfacl -c demo.asc) == "$before" ]] || fail "access list $(getfacl -c demo.asc | tr '\n' ' '), not ${before//$'\n'/ }"
    [[ $(getfattr --only-values -n user.origin demo.asc 2>/dev/null) == kept ]] || fail "user.origin lost"
    getfattr -n security.capability demo.asc >/dev/null 2>&1 && fail "a capability came back on new content"
    nobody cat demo.asc >/dev/null || fail "nobody, granted by the access list, cannot read"
    # a new output in a folder with a default access list gets what any
    # new file there gets (the list rules, not the umask)
    for d in 'u:nobody:rw,m::rw' 'u::rw,g::r,o::-' 'u::r,g::rwx,o::r'; do
        rm -rf inherit
        mkdir inherit
        setfacl -d -m "$d" inherit
        cp demo.mac inherit/
        touch inherit/ref
        (cd inherit && "$tolvenka" M demo >/dev/null) || fail "tolvenka M failed under the default list $d"
        [[ $(getfacl -c inherit/demo.asc) == "$(getfacl -c inherit/ref)" &&
            $(stat -c %a inherit/demo.asc) == "$(stat -c %a inherit/ref)" ]] ||
            fail "under the default list $d: $(getfacl -c inherit/demo.asc | tr '\n' ' '), not $(getfacl -c inherit/ref | tr '\n' ' ')"
    done
    ;;
links)
    # a folder of nobody's, with a link to a file only root may write
    mkdir theirs secret
    chmod 700 secret
    echo 'root only' >secret/keys
    cp demo.mac theirs/
    chown -R 65534:65534 theirs
    nobody ln -s "$scratch/secret/keys" theirs/demo.asc
    err=$(cd theirs && "$tolvenka" M demo 2>&1 >/dev/null)
    st=$?
    want="tolvenka: $scratch/theirs/demo.asc: a symbolic link of another user (uid 65534), not followed"$'\n\n'"ABORT:- File error on create of demo.asc"
    ((st == 255)) || fail "status $st"
    [[ $err == "$want" ]] || fail "the report: $err"
    [[ $(cat secret/keys) == 'root only' ]] || fail "root's file was overwritten"
    # root's own link there is followed
    rm theirs/demo.asc
    ln -s "$scratch/secret/keys" theirs/demo.asc
    (cd theirs && "$tolvenka" M demo >/dev/null) || fail "root's own link refused"
    [[ $(head -c 7 secret/keys) == 'a macro' ]] || fail "root's own link not written through"
    ;;
spelling)
    # runs at once, three spellings of a new output: one file and no failed
    # run, with and without nobody holding locks on the folder and on a
    # file in it; bench/spelling.sh measures many more rounds, and the wait
    chmod 1777 .
    names=(Demo DEMO demo)
    for held in 0 1; do
        if ((held)); then
            command -v flock >/dev/null || break
            # (not through the function: $! is then the holder itself)
            setpriv --reuid=65534 --regid=65534 --clear-groups \
                bash -c 'touch lockfile; exec 8<lockfile 9<. && flock 8 && flock 9 && exec sleep 60' >/dev/null &
            holder=$!
            sleep 0.3
        fi
        for round in $(seq 40); do
            pids=()
            for i in $(seq 0 29); do
                "$tolvenka" M "${names[i % 3]}" >/dev/null &
                pids+=($!)
            done
            failed=0
            for p in "${pids[@]}"; do wait "$p" || failed=$((failed + 1)); done
            ((failed == 0)) || { fail "round $round (locks held: $held): $failed runs failed"; break; }
            got=$(compgen -G '[dD][eE][mM][oO].asc' | tr '\n' ' ')
            [[ $got == 'Demo.asc ' || $got == 'DEMO.asc ' || $got == 'demo.asc ' ]] ||
                { fail "round $round (locks held: $held) made: $got"; break; }
            rm -f -- *.asc
        done
        if ((held)); then
            kill "$holder"
            wait "$holder" 2>/dev/null
        fi
    done
    ;;
orphans)
    # a run killed inside its write leaves its named temporary; the next run
    # that writes that output removes it, but not a live run's, nor nobody's
    named=1
    held M demo
    orphan=$t
    kill -KILL "$pid"
    wait "$tracer" 2>/dev/null
    [[ -e $orphan && ! -e demo.asc ]] || { echo "no temporary left by the killed run"; exit 1; }
    cp "$orphan" .demo.asc.tolvenka-7-theirs
    chown 65534 .demo.asc.tolvenka-7-theirs
    held M demo
    [[ -e $orphan ]] && fail "the killed run's $orphan is still there"
    "$tolvenka" M DEMO >/dev/null || fail "a run beside the live one failed"
    [[ -e $t ]] || fail "the live run's temporary $t was removed"
    resume || fail "the live run failed"
    [[ -e .demo.asc.tolvenka-7-theirs ]] || fail "nobody's temporary was removed"
    rm .demo.asc.tolvenka-7-theirs
    left=$(temporaries)
    [[ -z $left ]] || fail "left behind: $left"
    # the same output in its exact spelling, where the folder is not read
    rm -f -- *.asc
    "$tolvenka" M demo >/dev/null
    held M demo
    orphan=$t
    kill -KILL "$pid"
    wait "$tracer" 2>/dev/null
    namedrun M demo || fail "the run after a killed one failed"
    [[ -e $orphan ]] && fail "the killed run's $orphan is still there after a run of the same spelling"
    # unnamed: a kill inside the write leaves nothing; one between the link
    # and the rename leaves the brief name, which the next run that reads
    # the folder for that output removes
    named=0
    held M demo
    kill -KILL "$pid"
    wait "$tracer" 2>/dev/null
    left=$(compgen -G '.*tolvenka*')
    [[ -z $left ]] || fail "a killed run with an unnamed temporary left $left"
    { ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -e trace=rename,renameat2 -e inject=rename,renameat2:signal=SIGKILL "$tolvenka" M demo >/dev/null 2>&1; } 2>/dev/null
    left=$(compgen -G '.*tolvenka*')
    [[ -n $left ]] || fail "no brief name left by a run killed at its rename"
    "$tolvenka" M DEMO >/dev/null || fail "the run after one killed at its rename failed"
    [[ -z $(compgen -G '.*tolvenka*') ]] || fail "the brief name $left stays"
    ;;
*)
    echo "no case $case"
    exit 2
    ;;
esac
((fails == 0)) || exit 1
echo "$case: ok"
