#!/usr/bin/env bash
# The bash completion as bash runs it, in a scratch directory:
#   completion_test.sh plain SCRIPT TOLVENKA EXAMPLES
#   completion_test.sh loader USERDIR TOLVENKA EXAMPLES BASH_COMPLETION
#   completion_test.sh terminal SCRIPT TOLVENKA EXAMPLES CHECK
# plain sources SCRIPT by itself; loader starts bash-completion and lets it
# find the completions in USERDIR/completions by command name; terminal
# types at an interactive bash in tmux, with both programs (CHECK is
# tolvenka-check) on PATH.  Exit 77: no bash-completion or tmux to try.
set -u
how=$1 src=$2 tolvenka=$3 examples=$4
for v in src tolvenka examples; do
    [[ ${!v} == /* ]] || printf -v "$v" '%s/%s' "$PWD" "${!v}"
done

# Names that are shell code: a completed word that is not quoted runs it.
if [[ $how == terminal ]]; then
    command -v tmux >/dev/null || exit 77
    scratch=$(mktemp -d) || exit 1
    sock=$scratch/sock
    trap 'tmux -S "$sock" kill-server 2>/dev/null; rm -rf "$scratch"' EXIT
    mkdir "$scratch/bin" "$scratch/a" "$scratch/b"
    ln -s "$tolvenka" "$scratch/bin/tolvenka"
    check=$5
    [[ $check == /* ]] || check=$PWD/$check
    ln -s "$check" "$scratch/bin/tolvenka-check"
    # shellcheck disable=SC2016 # the names are meant literally
    cp "$examples/demo.mac" "$scratch/a/\`id\`.mac"
    # shellcheck disable=SC2016
    cp "$examples/demo.mac" "$scratch/b/\$(id).mac"
    printf '%s\n' "PS1='$ '" "PATH=$scratch/bin:\$PATH" ". ${src@Q}" >"$scratch/rc"
    LANG=C.UTF-8 tmux -S "$sock" -f /dev/null new-session -d -x 100 -y 30 -c "$scratch/a" \
        "bash --rcfile ${scratch@Q}/rc -i" || exit 1
    # bash back at its prompt for its Nth line: N prompts shown, the last
    # one bare (readline has set its mode by then)
    prompted()
    {
        local end=$((SECONDS + 300))
        while :; do
            screen=$(tmux -S "$sock" capture-pane -p -S -100 2>/dev/null | grep .)
            (($(grep -c '^\$' <<<"$screen") >= $1)) && [[ $(tail -1 <<<"$screen") == '$' ]] && return 0
            ((SECONDS < end)) || return 1
            sleep 0.05
        done
    }
    typed=0
    line() { prompted $((++typed)) && tmux -S "$sock" send-keys "$@"; }
    line 'tolvenka M ' Tab Enter
    line 'tolvenka-check ' Tab Enter
    line 'cd ../b' Enter
    line 'tolvenka M ' Tab Enter
    line 'tolvenka-check ' Tab Enter
    line 'echo done; ls ../a .' Enter
    prompted $((typed + 1))
    screen=$(tmux -S "$sock" capture-pane -p -S -100)
    fails=0
    if [[ $screen == *uid=* || $screen != *$'\ndone\n'* ]]; then
        echo "a completed name ran as a command, or the line broke:"
        fails=1
    fi
    # shellcheck disable=SC2016
    for f in "a/\`id\`.asc" "b/\$(id).asc"; do
        [[ -f $scratch/$f ]] || { echo "no $f: the completed name did not reach tolvenka"; fails=1; }
    done
    ((fails == 0)) || { printf '%s\n' "$screen"; exit 1; }
    echo "terminal: ok"
    exit 0
fi

if [[ $how == loader ]]; then
    [[ -n ${5-} && -f ${5-} ]] || exit 77
    export BASH_COMPLETION_USER_DIR=$src
    # shellcheck disable=SC1090
    . "$5" || exit 1
    if complete -p tolvenka >/dev/null 2>&1; then
        echo "tolvenka completes before bash-completion loaded anything"
        exit 1
    fi
    for cmd in tolvenka tolvenka-check tolvenka-cat tolvenka-edit; do
        if declare -F _comp_load >/dev/null; then
            _comp_load "$cmd"
        else
            __load_completion "$cmd"
        fi
        complete -p "$cmd" 2>/dev/null | grep -q -- "-F _tolvenka" || {
            echo "bash-completion did not load the completion of $cmd from $src/completions"
            exit 1
        }
    done
else
    # shellcheck disable=SC1090
    . "$src" || exit 1
fi

scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
for f in demo.mac DEMO2.MAC Mixed.Mac 'odd&1.mac' -x.mac toolongname.mac a.b.mac 'sp ace.mac' \
         .hid.mac; do
    cp "$examples/demo.mac" "./$f"
done
for f in notes.asc report.ASC; do cp "$examples/demo.asc" "$f"; done
touch x.mac.bak ab.macx readme.txt
mkdir macros sub.dir
cp "$examples/demo.mac" macros/inner.mac
cp "$examples/demo.asc" macros/INNER2.ASC

fails=0

# The replies for a command line whose last word is being completed, sorted,
# one per line.
replies()
{
    local how fn
    how=$(complete -p "$1") || return 1
    fn=${how#*-F }
    fn=${fn%% *}
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$fn" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

# expect WORD... = REPLY...
expect()
{
    local -a words=() want=()
    while [[ $1 != = ]]; do words+=("$1"); shift; done
    shift
    want=("$@")
    local got wanted
    got=$(replies "${words[@]}")
    wanted=$( ((${#want[@]})) && printf '%s\n' "${want[@]}" | LC_ALL=C sort)
    if [[ $got != "$wanted" ]]; then
        printf 'completing' ; printf ' [%s]' "${words[@]}"; echo
        printf '  wanted: %s\n' "${wanted//$'\n'/ | }"
        printf '  got:    %s\n' "${got//$'\n'/ | }"
        fails=$((fails + 1))
    fi
}

# tolvenka: the option only first, the mode, then the base names of the
# 8.3 files of the mode's input in any case, and directories
expect tolvenka '' = -qkey M A mtoa atom
expect tolvenka -q = -qkey
expect tolvenka -qkey '' = M A mtoa atom
expect tolvenka -qkey a = atom
expect tolvenka M '' = demo DEMO2 Mixed 'odd\&1' -x macros/ sub.dir/
expect tolvenka mtoa d = demo
expect tolvenka Mac D = DEMO2
expect tolvenka -qkey m mi = Mixed
expect tolvenka M .h =
expect tolvenka A '' = notes report macros/ sub.dir/
expect tolvenka atom macros/ = macros/INNER2
expect tolvenka M macros/i = macros/inner
expect tolvenka m macros/I = macros/inner
expect tolvenka M MACROS/ =
expect tolvenka x '' =
expect tolvenka M demo '' =
expect tolvenka M -qkey '' =

# tolvenka-check: its options until "--", then any .asc or .mac as named
expect tolvenka-check - = -qkey --form= --color= --was= --name= --werror --help --version --
expect tolvenka-check --was=de = --was=demo.mac
expect tolvenka-check --f = --form=
# the whole word, where "=" breaks no words
expect tolvenka-check --color=n = --color=never
expect tolvenka-check --form= = --form=text --form=macro
# with "=" a word of its own, as bash breaks words there
[[ $(replies tolvenka-check --form = m) == macro ]] || { echo "--form = m: no macro"; fails=$((fails + 1)); }
[[ $(replies tolvenka-check --color = '') == $'always\nauto\nnever' ]] || { echo "--color =: not the three"; fails=$((fails + 1)); }
expect tolvenka-check --v = --version
expect tolvenka-check '' = demo.mac DEMO2.MAC Mixed.Mac 'odd\&1.mac' -x.mac toolongname.mac a.b.mac \
    'sp\ ace.mac' notes.asc report.ASC macros/ sub.dir/
expect tolvenka-check -qkey de = demo.mac
expect tolvenka-check -- - = -x.mac
expect tolvenka-check 'sp\ ' = 'sp\ ace.mac'
expect tolvenka-check .h = .hid.mac
expect tolvenka-check macros/ = macros/inner.mac macros/INNER2.ASC
# shellcheck disable=SC2088 # a tilde as typed, for the completion to expand
HOME=$scratch/macros expect tolvenka-check '~/i' = "$scratch/macros/inner.mac"

# tolvenka-cat: its options, the file after -o, a .asc with -r and a .mac
# without; tolvenka-edit: its options, then a .mac
expect tolvenka-cat --d = --diff
expect tolvenka-cat - = -qkey -r --diff -o --glyphs --test --help --version --
expect tolvenka-cat de = demo.mac
expect tolvenka-cat -r '' = notes.asc report.ASC macros/ sub.dir/
expect tolvenka-cat -r -o n = notes.asc
expect tolvenka-cat -- -r '' = demo.mac DEMO2.MAC Mixed.Mac 'odd\&1.mac' -x.mac toolongname.mac a.b.mac \
    'sp\ ace.mac' macros/ sub.dir/
expect tolvenka-edit -- - = -x.mac
expect tolvenka-edit -q = -qkey
expect tolvenka-edit macros/ = macros/inner.mac
expect tolvenka-merge - = -qkey --finish --help --version --
expect tolvenka-merge --finish n = notes.asc

# what is offered, tolvenka opens; the names left out, it cannot
for mode in M A; do
    mapfile -t offered < <(replies tolvenka "$mode" '')
    for b in "${offered[@]}"; do
        [[ $b == */ ]] && continue
        eval "b=$b"  # as the shell reads the word
        "$tolvenka" "$mode" "$b" >/dev/null 2>&1 || {
            echo "tolvenka $mode $b fails, though completion offers $b"
            fails=$((fails + 1))
        }
    done
done
for b in toolongname a.b; do
    "$tolvenka" M "$b" >/dev/null 2>&1 && {
        echo "tolvenka M $b converts, though completion leaves $b out"
        fails=$((fails + 1))
    }
done

((fails == 0)) || exit 1
echo "$how: ok"
