#!/usr/bin/env python3
"""Write the linker script that puts what a program's runs touch together.

A run of tolvenka touches code in every 64 KiB of a 900 KiB image, and
data on a dozen pages: the C library's start, malloc, stdio and time zone,
and the program's own functions and variables, spread in link order.  The
first touch of each 64 KiB of code, and of each page of data written, is a
page fault, about as dear as ten small system calls.  Put together, what a
run touches lies in a few windows and pages.

This runs the program on the bundled example (for tolvenka: M, A and M
again, as a newcomer's first runs go; for each other program its common
runs, RUNS below): under gdb for every function entered, under valgrind's
lackey for every byte of data touched.  It finds the input section that
holds each in the link map and writes one line each into
programs/NAME/runorder.ld, sorted, so that a regeneration changes only
what changed.  A program with a runorder.ld in its folder is linked with
it.  The build hands the script to the linker,
whose own script it amends (INSERT): a section of the functions before
.text, of the data written after .data, of the zeroed data touched after
.bss.  A line that matches nothing (a renamed function, another C library)
is passed over.  Run it after changing what a run calls:

    tools/runorder.py [--build build-release] [--program tolvenka]

It needs gdb, valgrind, and a build with the product code in function and
data sections (every build has them).
"""
import argparse
import bisect
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def linkmap(build, name, prog):
    """The program relinked with a map beside it: (address, size, section, file,
    output section) of each input section."""
    d = os.path.join(build, "programs", name)
    txt = os.path.join(d, "CMakeFiles", f"{name}.dir", "link.txt")
    if not os.path.exists(txt):
        sys.exit(f"runorder.py: {build}: no Makefile build of {name} (its link.txt) there")
    with open(txt) as f:
        cmd = shlex.split(f.read())
    # the map of the link as the build does it, without this script (its
    # placement would be read back)
    cmd = [w for w in cmd if not w.startswith("-Wl,-T,")]
    out = cmd.index("-o")
    cmd[out + 1] = prog
    mp = prog + ".map"
    subprocess.run(cmd + [f"-Wl,-Map={mp}"], cwd=d, check=True)
    secs, pend, into = [], None, None
    with open(mp) as f:
        for line in f:
            m = re.match(r"^(\.\S+)", line)
            if m:
                into = m[1]
            m = re.match(r"^ (\.\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)", line)
            if m:
                secs.append((int(m[2], 16), int(m[3], 16), m[1], m[4], into))
                pend = None
                continue
            m = re.match(r"^ (\.\S+)\s*$", line)
            if m:
                pend = m[1]
                continue
            if pend:
                m = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)", line)
                if m:
                    secs.append((int(m[1], 16), int(m[2], 16), pend, m[3], into))
                pend = None
    return sorted(s for s in secs if s[1] > 0)


# each program's common runs, in a folder that holds the example as
# demo.mac, its text form demo.asc, and base.mac, ours.mac and theirs.mac,
# the example and two edits of it on different lines (a run that ends in a
# report, its formatting with it, is left where it lies).  tolvenka: a
# newcomer's first runs, a new output, the way back, a replace.
RUNS = {
    "tolvenka": (["M", "demo"], ["A", "demo"], ["M", "demo"]),
    # git's text conversion, the filter, the way back, the check
    "tolvenka-cat": (["demo.mac"], ["-r", "demo.asc"], ["--diff", "demo.mac"], ["--test", "demo.mac"]),
    "tolvenka-check": (["demo.asc"], ["demo.mac"]),
    # git's merge driver on a clean merge
    "tolvenka-merge": (["base.mac", "ours.mac", "theirs.mac", "demo.mac"],),
    # an edit that changes nothing, and one that changes a line
    "tolvenka-edit": (["demo.mac"], ["ours.mac"]),
}
# the editor tolvenka-edit runs: it leaves the text, or adds a key line
EDITOR = 'sh -c \'case "$1" in *ours*) printf "x\\r\\n" >> "$1";; esac\' editor'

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


def env():
    e = dict(os.environ, VISUAL=EDITOR, EDITOR=EDITOR)
    e.pop("TERM", None)
    return e


def examples(scratch, build):
    """The example, its text form and a clean three-way merge of it."""
    demo = os.path.join(ROOT, "examples", "demo.mac")
    shutil.copy(demo, os.path.join(scratch, "demo.mac"))
    subprocess.run([os.path.join(build, "tolvenka"), "M", "demo"], cwd=scratch, stdout=subprocess.DEVNULL,
                   check=True)
    with open(demo, "rb") as f:
        data = f.read()
    for name, at in (("base", None), ("ours", 10), ("theirs", -10)):
        b = bytearray(data)
        if at is not None:
            b[at] = ord("x")  # a header byte on one side, a key near the end on the other
        with open(os.path.join(scratch, f"{name}.mac"), "wb") as f:
            f.write(b)


def executed(prog, runs, scratch, build):
    """Offsets in the image of every function the runs enter, on this processor."""
    funcs, byname = {}, {}  # one name an address, every name (aliases too)
    r = subprocess.run(["nm", prog], capture_output=True, text=True, check=True)
    for line in r.stdout.splitlines():
        w = line.split()
        if len(w) == 3 and w[1] in "tTWi":
            funcs.setdefault(int(w[0], 16), w[2])
            byname[w[2]] = int(w[0], 16)
    offs, hits = os.path.join(scratch, "offs"), os.path.join(scratch, "hits")
    with open(offs, "w") as f:
        f.write(" ".join("%x" % o for o in sorted(funcs)))
    script = os.path.join(scratch, "entries.py")
    start = next(o for o, n in funcs.items() if n == "_start")
    with open(script, "w") as f:
        f.write(f"OFFS = {offs!r}\nHITS = {hits!r}\nSTART = {start}\n" + GDBSCRIPT)
    for args in runs:
        examples(scratch, build)
        subprocess.run(["gdb", "-q", "-batch", "-nx", "-x", script, "--args", prog] + args, cwd=scratch,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       env=env(), check=True)
    with open(hits) as f:
        got = {int(w, 16) for w in f.read().split()}
    names = {}
    for n, o in byname.items():
        names.setdefault(o, []).append(n)
    for o in list(got):
        for n in names.get(o, []):
            if n.startswith("__") and VARIANT.search(n):
                for isa in ("avx2", "avx", "evex"):
                    o2 = byname.get(VARIANT.sub("_" + isa, n, count=1))
                    if o2 is not None:
                        got.add(o2)
    return got


def touched(prog, runs, scratch, build):
    """Offsets in the image of the data the runs touch, and of what they write:
    valgrind's lackey lists each access, the image loaded where _start's
    first instruction says."""
    start = None
    r = subprocess.run(["nm", prog], capture_output=True, text=True, check=True)
    for line in r.stdout.splitlines():
        w = line.split()
        if len(w) == 3 and w[2] == "_start":
            start = int(w[0], 16)
    got, wrote = set(), set()
    for i, args in enumerate(runs):
        examples(scratch, build)
        log = os.path.join(scratch, f"mem.{i}")
        # the program alone: not the editor or shell it starts
        subprocess.run(["valgrind", "--tool=lackey", "--trace-mem=yes", "--trace-children=no",
                        f"--log-file={log}", prog] + args, cwd=scratch, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env())
        base = None
        with open(log) as f:
            for line in f:
                if base is None and line.startswith("I "):
                    base = int(line[3:].split(",")[0], 16) - start
                elif base is not None and line[:2] in (" L", " S", " M"):
                    a = int(line[3:].split(",")[0], 16) - base
                    got.add(a)
                    if line[1] != "L":
                        wrote.add(a)
    return got, wrote


def pattern(sec, file):
    """One input-section line: the section by its archive and member (or object)."""
    m = re.match(r".*/([^/]+\.a)\((.+)\)$", file)
    return f"*{m[1]}:{m[2]}({sec})" if m else f"*{os.path.basename(file)}({sec})"


def holders(secs, offsets, into):
    """The input sections of output section into that hold any of offsets."""
    mine = [s for s in secs if s[4] == into]
    starts = [s[0] for s in mine]
    lines = set()
    for a in offsets:
        i = bisect.bisect_right(starts, a) - 1
        if i >= 0 and mine[i][0] <= a < mine[i][0] + mine[i][1]:
            lines.add(pattern(mine[i][2], mine[i][3]))
    return sorted(lines)


# each output section, what goes before it, and what of it: a page of data
# only read comes in with its neighbours at one fault, as code does, but
# each page written is a fault of its own; the zeroed data's pages are
# made at the first touch
PLACES = ((".text", ".text.run", "the code a run executes", "code", "BEFORE"),
          # after: the space before .data ends the read-only-after-start
          # part of the segment (RELRO), which a write would fault in
          (".data", ".data.run", "the data it writes", "wrote", "AFTER"),
          # after too: beside the C library's list of what it frees, which
          # the time zone's reading writes
          (".bss", ".bss.run", "the zeroed data it touches", "got", "AFTER"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build-release"))
    ap.add_argument("--program", default="tolvenka", choices=sorted(RUNS))
    args = ap.parse_args()
    name, build = args.program, os.path.abspath(args.build)
    out = os.path.join(ROOT, "programs", name, "runorder.ld")
    for tool in ("gdb", "valgrind"):
        if not shutil.which(tool):
            sys.exit(f"runorder.py: {tool} is needed")
    with tempfile.TemporaryDirectory(prefix="tolvenka-runorder-") as scratch:
        prog = os.path.join(scratch, "prog", name)
        os.mkdir(os.path.dirname(prog))
        secs = linkmap(build, name, prog)
        code = executed(prog, RUNS[name], scratch, build)
        got, wrote = touched(prog, RUNS[name], scratch, build)
    with open(out, "w") as f:
        f.write(f"/* What a run of {name} touches, in one place each (written by tools/runorder.py). */\n")
        found = {"code": code, "got": got, "wrote": wrote}
        for into, sec, what, which, where in PLACES:
            lines = holders(secs, found[which], into)
            f.write(f"\n/* {what} */\nSECTIONS\n{{\n  {sec} :\n  {{\n")
            f.write("".join(f"    {line}\n" for line in lines))
            f.write(f"  }}\n}}\nINSERT {where} {into};\n")
            print(f"{out}: {sec}: {len(lines)} input sections")


if __name__ == "__main__":
    main()
