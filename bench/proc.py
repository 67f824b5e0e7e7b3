#!/usr/bin/env python3
"""Whole-process cost of tolvenka against cp of the same file.

Makes a macro file whose text form is just under the converters' 10,000-byte
output buffer, then times `tolvenka M` on it and `tolvenka A` on its text
form, each against `cp` of the same input file: the median wall time of many
runs (interleaved with the cp runs, so that a change in the machine's load
hits both) as a ratio, and the peak resident memory of each process as the
difference from cp's.

Peak memory comes from /usr/bin/time (%M): the rusage of a child that this
script starts itself would count the Python process it was forked from,
whose pages the child holds until its exec.  Without /usr/bin/time it falls
back to that rusage, which then overstates both figures alike.

    bench/proc.py [--bin build-release/tolvenka] [--runs 301]
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

GOAL_RATIO = 1.3
GOAL_EXTRA_KIB = 1024


def ext(s):
    return bytes([0, s])


def macro(repeats):
    """A 100-byte header, then a mix of every kind of key."""
    h = bytearray(b" " * 100)
    h[0:11] = b"BENCH MACRO"
    h[61] = 1
    unit = (b"copy report.txt a:" + bytes([13, 27, 9]) + ext(59) + ext(72) + ext(81)
            + ext(132) + ext(110) + b"dir" + ext(61) + bytes([5, 200]) + ext(62)
            + bytes([27]) + ext(66) + bytes([130, 255]) + b"Hello, world \\ok")
    return bytes(h) + unit * repeats


def run(argv, devnull):
    """Wall time in seconds and peak RSS in KiB of one process."""
    t = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1)])
    _, status, ru = os.wait4(pid, 0)
    t = time.perf_counter() - t
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(argv)} failed with status {status}")
    return t, ru.ru_maxrss


def peak(argv, devnull, runs=11):
    """Largest peak RSS in KiB over a few runs."""
    timer = "/usr/bin/time"
    if not os.access(timer, os.X_OK):
        return max(run(argv, devnull)[1] for _ in range(runs))
    best = 0
    with tempfile.NamedTemporaryFile("r") as out:
        for _ in range(runs):
            run([timer, "-f", "%M", "-o", out.name] + argv, devnull)
            out.seek(0)
            best = max(best, int(out.read().split()[-1]))
    return best


def compare(label, prog, cp, runs, devnull):
    pt, ct = [], []
    for _ in range(runs):
        pt.append(run(prog, devnull)[0])
        ct.append(run(cp, devnull)[0])
    pm, cm = [peak(prog, devnull)], [peak(cp, devnull)]
    p, c = statistics.median(pt), statistics.median(ct)
    ratio = p / c
    extra = max(pm) - max(cm)
    print(f"{label}: median {p * 1e3:.3f} ms, cp {c * 1e3:.3f} ms, ratio {ratio:.2f} "
          f"(goal <= {GOAL_RATIO}: {'met' if ratio <= GOAL_RATIO else 'MISSED'}); "
          f"peak RSS {max(pm)} KiB, cp {max(cm)} KiB, extra {extra} KiB "
          f"(goal <= {GOAL_EXTRA_KIB}: {'met' if extra <= GOAL_EXTRA_KIB else 'MISSED'})")
    return ratio <= GOAL_RATIO and extra <= GOAL_EXTRA_KIB


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", default=os.path.join(root, "build-release", "tolvenka"))
    ap.add_argument("--runs", type=int, default=301)
    args = ap.parse_args()
    prog = os.path.abspath(args.bin)
    cp = shutil.which("cp")
    devnull = os.open(os.devnull, os.O_WRONLY)

    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        # the largest macro whose text form still fits the output buffer
        lo, hi = 1, 400
        while lo < hi:
            mid = (lo + hi + 1) // 2
            with open("bench.mac", "wb") as f:
                f.write(macro(mid))
            pid = os.posix_spawn(prog, [prog, "M", "bench"], os.environ,
                                 file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1),
                                               (os.POSIX_SPAWN_DUP2, devnull, 2)])
            ok = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) == 0
            lo, hi = (mid, hi) if ok else (lo, mid - 1)
        with open("bench.mac", "wb") as f:
            f.write(macro(lo))
        run([prog, "M", "bench"], devnull)
        os.mkdir("a")
        shutil.copy("bench.asc", "a/bench.asc")
        mac, asc = os.path.getsize("bench.mac"), os.path.getsize("bench.asc")
        print(f"input: bench.mac {mac} bytes, its text form bench.asc {asc} bytes; "
              f"{args.runs} runs each, {prog}")

        ok = compare("tolvenka M", [prog, "M", "bench"], [cp, "bench.mac", "copy.mac"],
                     args.runs, devnull)
        os.chdir("a")
        ok &= compare("tolvenka A", [prog, "A", "bench"], [cp, "bench.asc", "copy.asc"],
                      args.runs, devnull)
        os.chdir(work)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
