#!/usr/bin/env bash
# A replace's last moments: a change that lands while a run is held at its
# exchange (or its link), signals there, and calls that fail there.
#   lastmoment_test.sh TOLVENKA-CAT TOLVENKA
# Exit 77 with the reason where the cases cannot be tried here.
set -u
cat=$1 tolvenka=$2
skip() { echo "skipped: $*"; exit 77; }
command -v strace >/dev/null || skip "no strace to hold a call"
# the held call is seen in /proc/PID/syscall by its number, so that the
# test waits on the state it needs, never on time
[[ $(uname -m) == x86_64 ]] || skip "the held calls' numbers are x86-64's"
# (the exchange: renameat2, or a plain rename where a run makes one)
declare -A calls=([exchange]=rename,renameat2 [linkat]=linkat) callno=([exchange]='82 316' [linkat]=265)

scratch=$(mktemp -d) || exit 1
chmod 755 "$scratch"
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
export ASAN_OPTIONS=detect_leaks=0  # (no leak check under ptrace)
printf '%-61s{AUTOCR}%-38sabc' '' '' >k.asc
printf '%-61s{AUTOCR}%-38sxyz' '' '' >other.asc
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# Waits (a few seconds at most) until the test "$@" holds.
until_() {
    for _ in $(seq 500); do
        "$@" && return 0
        sleep 0.01
    done
    return 1
}
stopped() { [[ $(awk '{print $3}' /proc/"$1"/stat 2>/dev/null) == [tT] ]]; }
traced() { [[ $(awk '/^TracerPid:/ {print $2}' /proc/"$1"/status 2>/dev/null) != 0 ]]; }
incall() {
    local no
    no=$(cut -d' ' -f1 /proc/"$1"/syscall 2>/dev/null)
    [[ -n $no && " ${callno[$2]} " == *" $no "* ]]
}

# PROGRAM ARGS... in the background, held at its first CALL: stopped at
# its start, strace attached (its delay far longer than any test), then
# let go until it waits in that call.  Its process id in $pid; settle lets
# it go on (strace detached) and gives its status and messages in $status
# and $err.
hold()
{
    local call=$1
    shift
    bash -c 'kill -STOP $$; exec "$@"' sh "$@" >out 2>err &
    pid=$!
    until_ stopped "$pid" || fail "no stopped run: $*"
    strace -q -f -o /dev/null -e trace="${calls[$call]}" -e inject="${calls[$call]}":delay_enter=60000000:when=1 \
        -p "$pid" 2>/dev/null &
    tracer=$!
    until_ traced "$pid" || fail "no tracer for: $*"
    kill -CONT "$pid"
    until_ incall "$pid" "$call" || fail "no run held at $call: $*"
}
settle() {
    kill -TERM "$tracer"
    wait "$pid"
    status=$?
    wait "$tracer" 2>/dev/null
    err=$(cat err)
}
briefs() { compgen -G '.*tolvenka*' | tr '\n' ' '; }
fresh() { rm -rf k.mac .*tolvenka* && "$cat" -r -o k.mac k.asc; }

# --unchanged: whatever lands at the exchange is another writer's change,
# which stands; the write fails with status 3 and leaves nothing
for change in rename inplace another; do
    fresh
    id=$("$cat" --identity -o out.asc k.mac)
    old=$(cat k.mac)
    hold exchange "$cat" -r --unchanged="$id" -o k.mac other.asc
    case $change in
    rename) printf 'theirs' >new && mv new k.mac ;;
    inplace)
        # the same size, the time set back: only the bytes tell
        t=$(stat -c %y k.mac)
        printf '%s' "${old/abc/abd}" | dd of=k.mac conv=notrunc status=none
        touch -d "$t" k.mac ;;
    another) "$cat" -r -o k.mac k.asc 2>/dev/null || fail "another writer failed" ;;
    esac
    want=$(cat k.mac)
    settle
    ((status == 3)) || fail "$change: status $status ($err)"
    [[ $(cat k.mac) == "$want" ]] || fail "$change: the other writer's change was lost"
    [[ -z $(briefs) ]] || fail "$change: left $(briefs)"
done
rm -f out.asc

# a file system without the exchange (renameat2 answering EINVAL): the
# last look is made just before the plain rename, bytes and all
for change in none inplace; do
    fresh
    id=$("$cat" --identity -o out.asc k.mac)
    if [[ $change == inplace ]]; then
        t=$(stat -c %y k.mac)
        printf 'x' | dd of=k.mac bs=1 seek=100 conv=notrunc status=none
        touch -d "$t" k.mac
    fi
    want=$(cat k.mac)
    strace -f -o /dev/null -e trace=renameat2 -e inject=renameat2:error=EINVAL \
        "$cat" -r --identity --unchanged="$id" -o k.mac other.asc >made 2>err
    status=$? err=$(cat err)
    if [[ $change == none ]]; then
        [[ $status == 0 && $(cat k.mac) == "$("$cat" -r <other.asc)" ]] || fail "no exchange: not written ($err)"
        # the identity told is the file as named
        [[ $(cat made) == "$("$cat" --identity -o out.asc k.mac)" ]] || fail "no exchange: identity $(cat made)"
    else
        [[ $status == 3 && $(cat k.mac) == "$want" ]] || fail "no exchange: a changed byte written over ($status)"
    fi
    [[ -z $(briefs) ]] || fail "no exchange, $change: left $(briefs)"
done
rm -f out.asc made

# a directory put at the name is never taken out of it
for prog in cat tolvenka; do
    fresh
    if [[ $prog == cat ]]; then
        out=k.mac
        hold exchange "$cat" -r -o k.mac other.asc
    else
        out=k.asc
        hold exchange "$tolvenka" M k
    fi
    mv "$out" away && mkdir "$out" && touch "$out"/inside
    settle
    ((status != 0)) || fail "$prog: a directory swapped in: status 0"
    [[ $err == *"$out: changed by someone else at the last moment; not written"* ]] ||
        fail "$prog: a directory swapped in: $err"
    [[ -e $out/inside && -z $(briefs) ]] || fail "$prog: a directory swapped in was moved: $(briefs)"
    rm -rf "$out" && mv away "$out"
done

# the output removed meanwhile is written anew (tolvenka as well)
for prog in cat tolvenka; do
    fresh
    "$tolvenka" M k >/dev/null
    if [[ $prog == cat ]]; then
        hold exchange "$cat" -r -o k.mac other.asc
        rm k.mac
    else
        hold exchange "$tolvenka" M k
        rm k.asc
    fi
    settle
    ((status == 0)) || fail "$prog: the output removed meanwhile: status $status ($err)"
    [[ -s k.mac && -s k.asc && -z $(briefs) ]] || fail "$prog: the output removed meanwhile is not written anew"
    [[ -e k.asc ]] || printf '%-61s{AUTOCR}%-38sabc' '' '' >k.asc
done
printf '%-61s{AUTOCR}%-38sabc' '' '' >k.asc

# the output removed meanwhile and made again in another spelling (as a
# run beside it would): the one written anew yields, one name stays
fresh
"$tolvenka" M k >/dev/null
hold exchange "$tolvenka" M k
rm k.asc && cp other.asc K.ASC
settle
names=$(compgen -G '[kK].[aA][sS][cC]' | tr '\n' ' ')
((status == 0)) || fail "made again in another spelling: status $status ($err)"
[[ $names == 'K.ASC ' && -z $(briefs) ]] || fail "made again in another spelling: $names $(briefs)"
rm -f K.ASC
printf '%-61s{AUTOCR}%-38sabc' '' '' >k.asc

# a signal while the brief name is there (at the exchange, which it keeps
# from happening) leaves none, and the old output
for sig in TERM HUP INT; do
    fresh
    (strace -f -o /dev/null -e trace=rename,renameat2 -e inject=rename,renameat2:error=EINTR:signal=SIG$sig:when=1 \
        "$cat" -r -o k.mac other.asc 2>/dev/null; true) 2>/dev/null
    [[ -z $(briefs) ]] || fail "SIG$sig at the exchange left $(briefs)"
    [[ $(cat k.mac) == "$("$cat" -r <k.asc)" ]] || fail "SIG$sig at the exchange: k.mac is not the old file"
done

# the replaced file that cannot be unlinked is named, and the write stands
fresh
strace -f -o /dev/null -e trace=unlink -e inject=unlink:error=EIO:when=1 "$cat" -r -o k.mac other.asc 2>err
status=$? err=$(cat err)
left=$(briefs)
((status == 0)) || fail "a failed unlink failed the write: $err"
[[ -n $left && $err == "tolvenka-cat: k.mac: written, but the file it replaced is left as $scratch/${left% }: Input/output error" ]] ||
    fail "a failed unlink: '$err', left '$left'"

# a refused lock on the temporary is told as what it is
fresh
strace -f -o /dev/null -e trace=flock -e inject=flock:error=ENOLCK:when=1 "$cat" -r -o k.mac other.asc 2>err
status=$? err=$(cat err)
((status == 2)) || fail "a refused lock: status $status"
[[ $err == 'tolvenka-cat: k.mac: No locks available' && $(cat k.mac) == "$("$cat" -r <k.asc)" && -z $(briefs) ]] ||
    fail "a refused lock: '$err' $(briefs)"

# the same where the file system has no unnamed temporaries (the openat
# of O_TMPFILE failing as there): the named temporary is never swept by
# its own run
fresh
strace -f -qq -o calls -e trace=openat "$cat" -r -o k.mac other.asc
at=$(grep -v -e '--- SIG' -e '+++' calls | grep -n O_TMPFILE | head -1 | cut -d: -f1)
rm -f calls
fresh
if [[ -n $at ]]; then
    strace -f -o /dev/null -e trace=openat,flock -e inject=openat:error=EOPNOTSUPP:when="$at" \
        -e inject=flock:error=ENOLCK:when=1 "$cat" -r -o k.mac other.asc 2>err
    status=$? err=$(cat err)
    [[ $status == 2 && $err == 'tolvenka-cat: k.mac: No locks available' && -z $(briefs) ]] ||
        fail "a refused lock on a named temporary: status $status, '$err' $(briefs)"
    [[ $(cat k.mac) == "$("$cat" -r <k.asc)" ]] || fail "a refused lock on a named temporary: k.mac changed"
fi

# a folder that cannot be read when a new output's spelling is chosen: its
# own reason, not "taken meanwhile" (the fifth getdents64: the commit's reading)
mkdir unread && "$cat" -r -o unread/k.mac k.asc
(cd unread && strace -f -o /dev/null -e trace=getdents64 -e inject=getdents64:error=EIO:when=5 "$tolvenka" M K >../out 2>../err)
status=$? err=$(cat err)
((status != 0)) || fail "an unreadable folder: status 0"
[[ ${err%%$'\n'*} == "tolvenka: $scratch/unread: Input/output error" ]] || fail "an unreadable folder: '$err'"
[[ $(ls -A unread) == k.mac ]] || fail "an unreadable folder: left $(ls -A unread)"

# two users in a sticky folder, one held just before its link: one name,
# and the run that may not replace the other's fails naming that file
if ((EUID == 0)) && command -v setpriv >/dev/null; then
    mkdir shared && chmod 1777 shared && cp k.mac shared/demo.mac && chmod 644 shared/demo.mac
    cd shared || exit 1
    hold linkat setpriv --reuid=65534 --regid=65534 --clear-groups "$tolvenka" M DEMO
    "$tolvenka" M demo >/dev/null || fail "the sticky folder: root's run failed"
    settle
    names=$(compgen -G '[dD][eE][mM][oO].[aA][sS][cC]' | tr '\n' ' ')
    [[ $names == 'demo.asc ' ]] || fail "the sticky folder: $names"
    ((status != 0)) || fail "the sticky folder: the yielding run gave status 0"
    [[ $err == *"$scratch/shared/demo.asc: belongs to another user in a shared folder; not replaced"* ]] ||
        fail "the sticky folder: '$err'"
    cd .. || exit 1
else
    echo "(the sticky folder's second user needs root and setpriv; not tried)"
fi

((fails == 0)) && echo "last moments: ok"
exit $((fails > 0))
