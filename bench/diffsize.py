#!/usr/bin/env python3
"""How much of a git diff one typed key changes: random single-key
insertions, deletions and replacements in a 4 KiB macro file with an Enter
every 20 to 70 keys, each shown through tolvenka-cat --diff before and
after; counts the lines removed and added (diff -U0).

usage: bench/diffsize.py --bin build/tolvenka-cat [--runs 100] [--seed 1] [--width]
(--width: the text form as tolvenka M lays it out, for comparison)"""
import argparse
import random
import subprocess
import tempfile
from pathlib import Path

# keys people type: letters, blanks, punctuation, a few named and extended
# keys, code page characters
PLAIN = [bytes([c]) for c in b"abcdefghijklmnopqrstuvwxyz      ,.ABCDE0123"]
OTHER = [b"\x1b", b"\x08", b"\t", b"\x00\x3b", b"\x00\x48", b"\x00\x50", b"\x82", b"\xc9"]
ENTER = b"\r"


def key(rng):
    return rng.choice(OTHER) if rng.random() < 0.1 else rng.choice(PLAIN)


def macro(rng, size=4096):
    head = bytearray(b" " * 100)
    head[61] = 1
    keys, run = [], rng.randint(20, 70)
    while sum(map(len, keys)) < size - 100:
        if run == 0:
            keys.append(ENTER)
            run = rng.randint(20, 70)
        else:
            keys.append(key(rng))
            run -= 1
    return bytes(head), keys


def edit(rng, keys):
    k = list(keys)
    at = rng.randrange(len(k))
    what = rng.choice(["insert", "delete", "replace"])
    if what == "insert":
        k.insert(at, key(rng))
    elif what == "delete":
        del k[at]
    else:
        k[at] = key(rng)
    return k


def shown(cat, data, tmp, width):
    f = tmp / "x.mac"
    f.write_bytes(data)
    args = [cat, str(f)] if width else [cat, "--diff", str(f)]
    return subprocess.run(args, check=True, capture_output=True).stdout.replace(b"\r\n", b"\n")


def changed(a, b, tmp):
    (tmp / "a").write_bytes(a)
    (tmp / "b").write_bytes(b)
    out = subprocess.run(["diff", "-U0", str(tmp / "a"), str(tmp / "b")], capture_output=True).stdout
    lines = out.split(b"\n")[2:]
    return (sum(1 for l in lines if l.startswith(b"-")), sum(1 for l in lines if l.startswith(b"+")))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--runs", type=int, default=100)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--width", action="store_true")
    a = ap.parse_args()
    rng = random.Random(a.seed)
    head, keys = macro(rng)
    small, worst = 0, (0, 0)
    with tempfile.TemporaryDirectory() as t:
        tmp = Path(t)
        before = shown(a.bin, head + b"".join(keys), tmp, a.width)
        for _ in range(a.runs):
            after = shown(a.bin, head + b"".join(edit(rng, keys)), tmp, a.width)
            r, n = changed(before, after, tmp)
            small += r <= 2 and n <= 2
            worst = max(worst, (r, n), key=sum)
    print(f"{small} of {a.runs} diffs remove at most 2 lines and add at most 2 (largest: -{worst[0]} +{worst[1]})")


if __name__ == "__main__":
    main()
