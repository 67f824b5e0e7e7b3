#!/usr/bin/env python3
"""Whole-process cost of a conversion against the floor of its durable work.

The floor (bench/floor.c, built here static from the tree) does only what a
conversion must do to be durable: read the input, write a temporary file,
fsync it, rename it over the output, fsync the directory.  It writes as
many bytes as the conversion it stands beside.

One run, with interleaved rounds (each round runs every command of every
setting once, in a shuffled order, so that a change in the machine's load
hits all alike), times
  tolvenka M  (bench.mac, just under the 10,000-byte output, to bench.asc)
  tolvenka A  (back.asc, that text form, to back.mac)
  the floor beside each, cp of each input, and /bin/true
  the safe floor beside each (floor.c -s, built as the programs are: the
  calls a safe replace makes), the program with no operands (its start and
  end), and an empty static program
(the program copied into a scratch folder and every program built here
dropped from the page cache first, so that each comes back from the disk
as after a reboot)
in an empty folder and in one of 2,000 entries, on the working disk and on
tmpfs.  Then a shell loop over 1,000 files, tolvenka M per file against
the floor per file, on both.  The system calls of one run of each, where
strace is installed.  Peak memory comes from bench/peak.c, a small
static launcher (a child started from Python would count Python's pages).
Prints medians, ratios and the goals, and what the time over the floor
goes to: the safe replace's calls, the program's start and end, the rest.

    python3 bench/floor.py [--bin build-release/tolvenka] [--rounds 201]
                           [--disk DIR] [--tmpfs DIR] [--files 1000]
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from proc import macro  # noqa: E402  the same mixed key stream

GOAL_SMALL = 1.10   # times the floor, in a small folder
GOAL_BIG = 1.10     # in a folder of 2,000 entries
GOAL_LOOP = 1.2     # a shell loop, per file, against the floor's loop
GOAL_KIB = 1024     # peak memory
ENTRIES = 2000


# built as the programs are by default (static-pie, full RELRO, the stack
# protector, fortified), so that a floor built so differs only in its work
HARDENED = ["-fPIE", "-static-pie", "-fstack-protector-strong", "-D_FORTIFY_SOURCE=2",
            "-Wl,-z,relro,-z,now", "-Wl,-z,pack-relative-relocs"]


def build(src, out, flags=("-static",)):
    cc = os.environ.get("CC", "cc")
    subprocess.run([cc, "-O2", *flags, "-o", out, src], check=True)


def fromdisk(prog, tools, built):
    """The program copied beside the floors, and every one of them out of the
    page cache, so that each comes back from the disk as after a reboot: how a
    file was written (a linker's small writes, a copy's large ones) decides
    how the cache holds it, which moves the start of a run by 10%."""
    copy = os.path.join(tools, os.path.basename(prog))
    shutil.copy2(prog, copy)
    for path in (copy, *built):
        fd = os.open(path, os.O_RDONLY)
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)
    return copy


def spawn(argv, devnull, cwd, status=0):
    """Wall time of one process, in seconds; its output to /dev/null."""
    t = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1),
                                       (os.POSIX_SPAWN_DUP2, devnull, 2)])
    _, st, _ = os.wait4(pid, 0)
    t = time.perf_counter() - t
    if os.waitstatus_to_exitcode(st) != status:
        sys.exit(f"{' '.join(argv)} in {cwd} failed with status {st}")
    return t


def fill(d, n):
    """n other entries: 8.3 names in mixed case, as a user's folder holds."""
    for i in range(n):
        name = (f"F{i:04d}.DAT", f"note{i:04d}.txt", f"Mac{i:04d}.Bak")[i % 3]
        open(os.path.join(d, name), "wb").close()


def settings(disk, tmpfs, mac, asc):
    """(label, folder) for each place and size, with the inputs in it."""
    out = []
    for place, root in (("disk", disk), ("tmpfs", tmpfs)):
        for size in ("empty", f"{ENTRIES} entries"):
            d = tempfile.mkdtemp(prefix="tolvenka-bench-", dir=root)
            with open(os.path.join(d, "bench.mac"), "wb") as f:
                f.write(mac)
            with open(os.path.join(d, "back.asc"), "wb") as f:
                f.write(asc)
            for name in ("safe.asc", "safe.mac"):  # the safe floor only replaces
                open(os.path.join(d, name), "wb").close()
            if size != "empty":
                fill(d, ENTRIES - 2)
            out.append((f"{place}, {size}", d))
    return out


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", default=os.path.join(root, "build-release", "tolvenka"))
    ap.add_argument("--rounds", type=int, default=201)
    ap.add_argument("--files", type=int, default=1000)
    ap.add_argument("--disk", default=None, help="a folder on the working disk "
                    "(default: beside the program)")
    ap.add_argument("--tmpfs", default="/dev/shm")
    args = ap.parse_args()
    prog = os.path.abspath(args.bin)
    disk = os.path.abspath(args.disk or os.path.dirname(prog))
    cp, true = shutil.which("cp"), shutil.which("true") or "/bin/true"
    devnull = os.open(os.devnull, os.O_WRONLY)
    made = []

    tools = tempfile.mkdtemp(prefix="tolvenka-bench-tools-", dir=disk)
    made.append(tools)
    floor, peak = os.path.join(tools, "floor"), os.path.join(tools, "peak")
    safe, empty = os.path.join(tools, "safe"), os.path.join(tools, "empty")
    build(os.path.join(root, "bench", "floor.c"), floor)
    build(os.path.join(root, "bench", "floor.c"), safe, HARDENED)
    build(os.path.join(root, "bench", "peak.c"), peak)
    with open(empty + ".c", "w") as f:
        f.write("int main(void) { return 0; }\n")
    build(empty + ".c", empty)
    named, prog = prog, fromdisk(prog, tools, (floor, safe, empty))

    try:
        # the largest macro whose text form still fits the output buffer
        probe = tempfile.mkdtemp(prefix="tolvenka-bench-", dir=disk)
        made.append(probe)
        lo, hi = 1, 400
        while lo < hi:
            mid = (lo + hi + 1) // 2
            with open(os.path.join(probe, "bench.mac"), "wb") as f:
                f.write(macro(mid))
            ok = subprocess.run([prog, "M", "bench"], cwd=probe, stdout=devnull,
                                stderr=devnull).returncode == 0
            lo, hi = (mid, hi) if ok else (lo, mid - 1)
        mac = macro(lo)
        with open(os.path.join(probe, "bench.mac"), "wb") as f:
            f.write(mac)
        subprocess.run([prog, "M", "bench"], cwd=probe, stdout=devnull, check=True)
        with open(os.path.join(probe, "bench.asc"), "rb") as f:
            asc = f.read()

        places = settings(disk, args.tmpfs, mac, asc)
        made += [d for _, d in places]
        cmds = {
            "tolvenka M": [prog, "M", "bench"],
            "floor M": [floor, "bench.mac", "floor.asc", str(len(asc))],
            "cp M": [cp, "bench.mac", "copy.mac"],
            "tolvenka A": [prog, "A", "back"],
            "floor A": [floor, "back.asc", "floor.mac", str(len(mac))],
            "cp A": [cp, "back.asc", "copy.asc"],
            "true": [true],
            "safe M": [safe, "-s", "bench.mac", "safe.asc", str(len(asc))],
            "safe A": [safe, "-s", "back.asc", "safe.mac", str(len(mac))],
            "start": [prog],
            "empty": [empty],
        }
        # the program with no operands: its start, a report and its end
        status = {c: 0 for c in cmds}
        status["start"] = subprocess.run([prog], stdout=devnull, stderr=devnull).returncode
        print(f"tolvenka: {named}")
        print(f"inputs: bench.mac {len(mac)} bytes -> bench.asc {len(asc)} bytes, "
              f"and back; {args.rounds} interleaved rounds; disk {disk}, tmpfs {args.tmpfs}")

        times = {(p, c): [] for p, _ in places for c in cmds}
        jobs = [(p, d, c) for p, d in places for c in cmds]
        rng = random.Random(13)
        for _ in range(3):  # warm-up, not counted
            for p, d, c in jobs:
                os.chdir(d)
                spawn(cmds[c], devnull, d, status[c])
        for _ in range(args.rounds):
            rng.shuffle(jobs)
            for p, d, c in jobs:
                os.chdir(d)
                times[(p, c)].append(spawn(cmds[c], devnull, d, status[c]))
        os.chdir(disk)

        med = {k: statistics.median(v) for k, v in times.items()}
        print()
        print(f"{'median ms':<22}" + "".join(f"{c:>12}" for c in cmds))
        for p, _ in places:
            print(f"{p:<22}" + "".join(f"{med[(p, c)] * 1e3:12.3f}" for c in cmds))

        missed = []
        print()
        print(f"{'ratio':<22}{'M/floor':>10}{'A/floor':>10}{'goal':>7}{'M/cp':>8}{'A/cp':>8}{'goal':>7}"
              f"{'M/safe':>10}{'A/safe':>10}")
        for p, _ in places:
            goal = GOAL_SMALL if "empty" in p else GOAL_BIG
            rm = med[(p, "tolvenka M")] / med[(p, "floor M")]
            ra = med[(p, "tolvenka A")] / med[(p, "floor A")]
            cm = med[(p, "tolvenka M")] / med[(p, "cp M")]
            ca = med[(p, "tolvenka A")] / med[(p, "cp A")]
            sm = med[(p, "tolvenka M")] / med[(p, "safe M")]
            sa = med[(p, "tolvenka A")] / med[(p, "safe A")]
            print(f"{p:<22}{rm:10.2f}{ra:10.2f}{goal:7.2f}{cm:8.2f}{ca:8.2f}{'< 1':>7}"
                  f"{sm:10.2f}{sa:10.2f}")
            for name, r, g in (("M/floor", rm, goal), ("A/floor", ra, goal), ("M/cp", cm, 1.0),
                               ("A/cp", ca, 1.0)):
                if r > g:
                    missed.append(f"{p}: {name} {r:.2f} (goal {g})")

        # where the time over the floor goes: the safe replace's calls (safe
        # floor less floor), the program's start and end (start less empty),
        # and the rest, its own work
        print()
        print(f"{'over the floor, ms':<22}{'safe':>8}{'start':>8}{'rest M':>8}{'rest A':>8}")
        for p, _ in places:
            sf = (med[(p, "safe M")] - med[(p, "floor M")] + med[(p, "safe A")] - med[(p, "floor A")]) / 2
            st = med[(p, "start")] - med[(p, "empty")]
            rest = [med[(p, f"tolvenka {x}")] - med[(p, f"safe {x}")] - st for x in "MA"]
            print(f"{p:<22}" + "".join(f"{v * 1e3:8.3f}" for v in (sf, st, *rest)))

        # peak memory: the largest of a few runs each, in the small folder on disk
        d = places[0][1]
        os.chdir(d)
        print()
        kib = {}
        for c in ("tolvenka M", "tolvenka A", "floor M", "cp M", "true"):
            got = []
            for _ in range(5):
                r = subprocess.run([peak] + cmds[c], capture_output=True, text=True, check=True)
                k, st = map(int, r.stdout.split())
                if st != 0:
                    sys.exit(f"{c} failed with status {st} under peak")
                got.append(k)
            kib[c] = max(got)
        print("peak memory KiB: " + ", ".join(f"{c} {k}" for c, k in kib.items())
              + f" (goal for tolvenka: at most {GOAL_KIB})")
        for c in ("tolvenka M", "tolvenka A"):
            if kib[c] > GOAL_KIB:
                missed.append(f"peak memory of {c}: {kib[c]} KiB (goal {GOAL_KIB})")

        # the system calls of one run each, where strace is there
        strace = shutil.which("strace")
        if strace:
            print()
            for c in ("tolvenka M", "tolvenka A", "floor M"):
                out = os.path.join(tools, "strace.txt")
                subprocess.run([strace, "-f", "-qq", "-c", "-U", "calls,name", "-o", out] + cmds[c],
                               stdout=devnull, stderr=devnull, check=True)
                calls = {}
                with open(out) as f:
                    for line in f:
                        w = line.split()
                        if len(w) == 2 and w[0].isdigit() and w[1] != "total":
                            calls[w[1]] = int(w[0])
                print(f"system calls of {c}: {sum(calls.values())}: "
                      + ", ".join(f"{n} {k}" for k, n in sorted(calls.items(), key=lambda x: (-x[1], x[0]))))

        # a shell loop over many files, one process per file
        print()
        for place, where in (("disk", disk), ("tmpfs", args.tmpfs)):
            d = tempfile.mkdtemp(prefix="tolvenka-bench-loop-", dir=where)
            made.append(d)
            for i in range(args.files):
                with open(os.path.join(d, f"m{i:04d}.mac"), "wb") as f:
                    f.write(mac)
            conv = f'for f in m*.mac; do "{prog}" M "${{f%.mac}}" >/dev/null || exit 1; done'
            flo = (f'for f in m*.mac; do "{floor}" "$f" "${{f%.mac}}.asc" {len(asc)} || exit 1; '
                   'done')
            os.chdir(d)
            spawn(["/bin/sh", "-c", flo], devnull, d)  # the outputs exist from here on
            lt = {"tolvenka": [], "floor": []}
            for _ in range(3):
                lt["tolvenka"].append(spawn(["/bin/sh", "-c", conv], devnull, d) / args.files)
                lt["floor"].append(spawn(["/bin/sh", "-c", flo], devnull, d) / args.files)
            os.chdir(disk)
            t, f = statistics.median(lt["tolvenka"]), statistics.median(lt["floor"])
            print(f"shell loop over {args.files} files, {place}: tolvenka M {t * 1e3:.3f} ms "
                  f"per file, floor {f * 1e3:.3f} ms, ratio {t / f:.2f} (goal <= {GOAL_LOOP})")
            if t / f > GOAL_LOOP:
                missed.append(f"shell loop on {place}: {t / f:.2f} (goal {GOAL_LOOP})")
    finally:
        os.chdir(disk)
        for d in made:
            shutil.rmtree(d, ignore_errors=True)

    print()
    print("goals missed: " + ("; ".join(missed) if missed else "none"))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
