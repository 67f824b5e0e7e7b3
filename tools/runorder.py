#!/usr/bin/env python3
"""Write the linker script that puts the code a run of tolvenka executes together.

A run of tolvenka touches code in every 64 KiB of a 900 KiB image: the C
library's start, malloc, stdio, the time zone, and the program's own
functions, spread in link order.  The first touch of each window is a
page fault, about as dear as ten small system calls.  Put together, the
code a run executes lies in a few windows.

This runs the program under gdb on the bundled example (M, A, and no
operands, as a newcomer's first runs do), takes every function entered,
finds the input section that holds it in the link map, and writes one
input-section line each into programs/tolvenka/runorder.ld, sorted, so that a
regeneration changes only what changed.  The build passes the script to the
linker with INSERT BEFORE .text: nothing else about the link changes, and a
line that matches nothing (a renamed function, another C library) is
ignored.  Run it after changing what a run calls:

    tools/runorder.py [--build build-release]

It needs gdb and a build with the product code in function sections (every
build has them).
"""
import argparse
import bisect
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "programs", "tolvenka", "runorder.ld")


def linkmap(build, prog):
    """The program relinked with a map beside it: (address, size, section, file) of each code section."""
    d = os.path.join(build, "programs", "tolvenka")
    with open(os.path.join(d, "CMakeFiles", "tolvenka.dir", "link.txt")) as f:
        cmd = f.read().split()
    # the map of the link as the build does it, without this script (its
    # placement would be read back)
    cmd = [w for w in cmd if not w.startswith("-Wl,-T,")]
    out = cmd.index("-o")
    cmd[out + 1] = prog
    mp = prog + ".map"
    subprocess.run(cmd + [f"-Wl,-Map={mp}"], cwd=d, check=True)
    secs, pend = [], None
    with open(mp) as f:
        for line in f:
            m = re.match(r"^ (\.text\S*)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)", line)
            if m:
                secs.append((int(m[2], 16), int(m[3], 16), m[1], m[4]))
                pend = None
                continue
            m = re.match(r"^ (\.text\S*)\s*$", line)
            if m:
                pend = m[1]
                continue
            if pend:
                m = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)", line)
                if m:
                    secs.append((int(m[1], 16), int(m[2], 16), pend, m[3]))
                pend = None
    return sorted(s for s in secs if s[1] > 0)


# gdb, in the program: a one-time breakpoint on each function's entry, each
# entry reached set down by its offset in the image.
GDBSCRIPT = r"""
import gdb
offs = [int(w, 16) for w in open(OFFS).read().split()]
hit = set()
class entry(gdb.Breakpoint):
    def stop(self):
        hit.add(self.off)
        gdb.post_event(self.delete)
        return False
gdb.execute("set pagination off")
gdb.execute("starti")
base = int(gdb.parse_and_eval("$pc")) - START
hit.add(START)  # stopped on it: its breakpoint would come too late
for o in offs:
    b = entry("*0x%x" % (base + o), internal=True)
    b.off = o
gdb.execute("continue")
with open(HITS, "a") as f:
    f.write("".join("%x\n" % o for o in sorted(hit)))
"""

# the string functions come in one variant per instruction set, chosen at
# start by the processor: the variants of x86-64-v3 and -v4 beside each one
# a run took
VARIANT = re.compile(r"_(sse2|ssse3|sse4_[12]|avx2|avx512|avx|evex)(?=_|$)")


def executed(prog, example, scratch):
    """Offsets in the image of every function the runs enter, on this processor."""
    shutil.copy(example, os.path.join(scratch, "demo.mac"))
    funcs = {}
    r = subprocess.run(["nm", prog], capture_output=True, text=True, check=True)
    for line in r.stdout.splitlines():
        w = line.split()
        if len(w) == 3 and w[1] in "tTWi":
            funcs.setdefault(int(w[0], 16), w[2])
    offs, hits = os.path.join(scratch, "offs"), os.path.join(scratch, "hits")
    with open(offs, "w") as f:
        f.write(" ".join("%x" % o for o in sorted(funcs)))
    script = os.path.join(scratch, "entries.py")
    start = next(o for o, n in funcs.items() if n == "_start")
    with open(script, "w") as f:
        f.write(f"OFFS = {offs!r}\nHITS = {hits!r}\nSTART = {start}\n" + GDBSCRIPT)
    for args in (["M", "demo"], ["A", "demo"], ["M", "demo"], []):
        subprocess.run(["gdb", "-q", "-batch", "-nx", "-x", script, "--args", prog] + args, cwd=scratch,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(hits) as f:
        got = {int(w, 16) for w in f.read().split()}
    byname = {n: o for o, n in funcs.items()}
    for o in list(got):
        n = funcs.get(o, "")
        if n.startswith("__") and VARIANT.search(n):
            for isa in ("avx2", "avx", "evex"):
                o2 = byname.get(VARIANT.sub("_" + isa, n, count=1))
                if o2 is not None:
                    got.add(o2)
    return got


def pattern(sec, file):
    """One input-section line: the section by its archive and member (or object)."""
    m = re.match(r".*/([^/]+\.a)\((.+)\)$", file)
    return f"*{m[1]}:{m[2]}({sec})" if m else f"*{os.path.basename(file)}({sec})"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build-release"))
    args = ap.parse_args()
    if not shutil.which("gdb"):
        sys.exit("runorder.py: gdb is needed")
    with tempfile.TemporaryDirectory(prefix="tolvenka-runorder-") as scratch:
        prog = os.path.join(scratch, "tolvenka")
        secs = linkmap(os.path.abspath(args.build), prog)
        starts = [s[0] for s in secs]
        lines = set()
        for a in executed(prog, os.path.join(ROOT, "examples", "demo.mac"), scratch):
            i = bisect.bisect_right(starts, a) - 1
            if i >= 0 and secs[i][0] <= a < secs[i][0] + secs[i][1]:
                lines.add(pattern(secs[i][2], secs[i][3]))
    with open(OUT, "w") as f:
        f.write("/* The code a run of tolvenka executes, in one place (written by tools/runorder.py). */\n"
                "SECTIONS\n{\n  .text.run :\n  {\n")
        for line in sorted(lines):
            f.write(f"    {line}\n")
        f.write("  }\n}\nINSERT BEFORE .text;\n")
    print(f"{OUT}: {len(lines)} input sections")


if __name__ == "__main__":
    main()
