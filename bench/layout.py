#!/usr/bin/env python3
"""Does the run-order layout pay?  Each program linked with its list and
without, the same runs through both.

For each program of tools/runorder.py (or those named), the build's own
link line is run twice into a scratch folder: as it stands (with the
program's runorder.ld, where its folder has one, or with the list given by
--order) and without it.  Then each of the program's runs (runorder.py's
RUNS, on the bundled example) is timed through both, in interleaved
rounds, with the page faults of each run (its rusage).  Prints the median
wall time and faults of each, and the ratio.

    python3 bench/layout.py [--build build-release] [--rounds 301] [PROGRAM ...]
"""
import argparse
import os
import random
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import runorder  # noqa: E402  the runs and their example files


def link(build, name, out, order):
    d = os.path.join(build, "programs", name)
    with open(os.path.join(d, "CMakeFiles", f"{name}.dir", "link.txt")) as f:
        cmd = [w for w in shlex.split(f.read()) if not w.startswith("-Wl,-T,")]
    cmd[cmd.index("-o") + 1] = out
    if order:
        cmd.append(f"-Wl,-T,{order}")
    subprocess.run(cmd, cwd=d, check=True)


def once(argv, env):
    """Wall time and page faults of one run, in the current folder."""
    t = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=[
        (os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
        (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)])
    _, st, ru = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(st) != 0:
        sys.exit(f"{' '.join(argv)} failed with status {st}")
    return time.perf_counter() - t, ru.ru_minflt + ru.ru_majflt


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build-release"))
    ap.add_argument("--rounds", type=int, default=301)
    ap.add_argument("--order", default=None, help="a list to try in place of the program's own")
    ap.add_argument("programs", nargs="*", default=sorted(runorder.RUNS))
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    env = runorder.env()
    with tempfile.TemporaryDirectory(prefix="tolvenka-layout-") as scratch:
        os.chdir(scratch)
        for name in a.programs:
            order = a.order or os.path.join(ROOT, "programs", name, "runorder.ld")
            if not os.path.exists(order):
                print(f"{name}: no runorder.ld")
                continue
            progs = {"laid out": os.path.join(scratch, name + ".run"), "link order": os.path.join(scratch, name)}
            link(build, name, progs["laid out"], order)
            link(build, name, progs["link order"], None)
            for p in progs.values():  # both from the disk's cache alike
                shutil.copy(p, p + ".tmp")
                os.replace(p + ".tmp", p)
            rng = random.Random(7)
            for args in runorder.RUNS[name]:
                got = {k: ([], []) for k in progs}
                jobs = list(progs)
                for r in range(3 + a.rounds):
                    rng.shuffle(jobs)
                    for k in jobs:
                        runorder.examples(scratch, build)
                        t, faults = once([progs[k]] + args, env)
                        if r >= 3:
                            got[k][0].append(t)
                            got[k][1].append(faults)
                med = {k: (statistics.median(v[0]), statistics.median(v[1])) for k, v in got.items()}
                on, off = med["laid out"], med["link order"]
                print(f"{name} {' '.join(args)}: laid out {on[0] * 1e3:.3f} ms, {on[1]:.0f} faults; "
                      f"link order {off[0] * 1e3:.3f} ms, {off[1]:.0f} faults; ratio {on[0] / off[0]:.3f}",
                      flush=True)


if __name__ == "__main__":
    main()
