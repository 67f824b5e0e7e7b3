#!/usr/bin/env python3
"""Whole-process cost of a conversion against the minimal safe floor.

The yardstick is the minimal safe floor (bench/floor.c -s, built here
static-pie and hardened as the programs are): only what a safe durable
replace needs, in about 20 calls.  The plain floor (floor.c without -s,
static: a named temporary renamed over the output) is printed beside it,
for information.  Each writes as many bytes as the conversion it stands
beside.

One run, with interleaved rounds (each round runs every command of every
setting once, in a shuffled order, so that a change in the machine's load
hits all alike), times in each cell
  tolvenka, the safe floor and the plain floor
for
  M of a 4 KiB macro file, A of a 4 KiB text form, A of a 64 KiB one
  (a 64 KiB macro file has a text form past the 10,000-byte output, so
  there is no M cell of that size)
each as a replace (the output there) and as a new output (the output
removed, untimed, before each run), in an empty folder and in one of
2,000 and of 20,000 entries, on the working disk and on tmpfs.  Beside
them: one bare getdents64 pass over each folder (floor.c -d), the program
with no operands (its start and end) and an empty static program.  The
program is copied into a scratch folder and every program built here
dropped from the page cache first, so that each comes back from the disk
as after a reboot.

Then the peak memory of the largest cells (bench/peak.c, a small static
launcher: a child started from Python would count Python's pages), the
system calls of one run of each kind where strace is installed, and a
shell loop over 1,000 files, tolvenka M per file against the safe floor
per file.  Prints medians, ratios and the goals missed.

    python3 bench/floor.py [--bin build-release/tolvenka] [--rounds 101]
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

GOAL_REPLACE = 1.05  # times the minimal safe floor, every replace cell
GOAL_NEW = 1.2       # a new output's cost over a replace, in bare folder passes
GOAL_LOOP = 1.2      # a shell loop, per file, against the safe floor's loop
GOAL_KIB = 1024      # peak memory, at any folder size
FOLDERS = (0, 2000, 20000)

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
        name = (f"F{i:05d}.DAT", f"note{i:04d}.txt", f"Mac{i:04d}.Bak")[i % 3]
        open(os.path.join(d, name), "wb").close()


def inputs(prog, probe, devnull):
    """(label, mode, input extension, output extension, bytes) of each size:
    a 4 KiB mixed macro file, a text form of about 4 KiB (the largest
    text form of that mixed stream under 4,096 bytes) and one of 64 KiB
    (named keys, so that its macro fits the output)."""
    m4 = macro((4096 - 100) // 61)
    m4 += b"a" * (4096 - len(m4))
    best = b""
    for r in range(1, 60):
        with open(os.path.join(probe, "t.mac"), "wb") as f:
            f.write(macro(r))
        subprocess.run([prog, "M", "t"], cwd=probe, stdout=devnull, check=True)
        with open(os.path.join(probe, "t.asc"), "rb") as f:
            text = f.read()
        if len(text) > 4096:
            break
        best = text
    head = best.split(b"\n")[0] + b"\n"
    line = b"{Ctrl-<PgUp>}" * 5 + b"\r\n"
    big = head + line * ((65535 - len(head)) // len(line))
    return [("M 4K", "M", ".mac", ".asc", m4), ("A 4K", "A", ".asc", ".mac", best),
            ("A 64K", "A", ".asc", ".mac", big)]


def outsize(prog, probe, mode, ext, data, devnull):
    with open(os.path.join(probe, "s" + ext), "wb") as f:
        f.write(data)
    subprocess.run([prog, mode, "s"], cwd=probe, stdout=devnull, check=True)
    return os.path.getsize(os.path.join(probe, "s" + (".asc" if mode == "M" else ".mac")))


def cells(places, ins, sizes, prog, safe, plain):
    """Every timed command: (place, input, kind, who) -> (folder, argv, the
    output a new run needs gone)."""
    out = {}
    for p, d in places:
        for label, mode, iext, oext, data in ins:
            for kind in ("replace", "new"):
                base = ("r" if kind == "replace" else "n") + label.replace(" ", "").lower()
                with open(os.path.join(d, base + iext), "wb") as f:
                    f.write(data)
                n = str(sizes[label])
                for who, argv, target in (
                        ("tolvenka", [prog, mode, base], base + oext),
                        ("safe", [safe, "-s", base + iext, "s" + base + oext, n], "s" + base + oext),
                        ("plain", [plain, base + iext, "p" + base + oext, n], "p" + base + oext)):
                    out[(p, label, kind, who)] = (d, argv, target if kind == "new" else None)
    return out


def show(med, places, ins, missed):
    print()
    print(f"{'median ms':<36}" + "".join(f"{w:>10}" for w in ("tolvenka", "safe", "plain"))
          + f"{'x safe':>8}{'x plain':>8}{'goal':>7}")
    for p, _ in places:
        for label, *_ in ins:
            for kind in ("replace", "new"):
                t = [med[(p, label, kind, w)] for w in ("tolvenka", "safe", "plain")]
                goal = GOAL_REPLACE if kind == "replace" else None
                print(f"{p + ', ' + label + ' ' + kind:<36}" + "".join(f"{v * 1e3:10.3f}" for v in t)
                      + f"{t[0] / t[1]:8.2f}{t[0] / t[2]:8.2f}" + (f"{goal:7.2f}" if goal else f"{'':7}"))
                if goal and t[0] / t[1] > goal:
                    missed.append(f"{p}, {label} replace: {t[0] / t[1]:.2f} x safe (goal {goal})")
    # a new output over a replace, in bare passes over its folder
    print()
    print(f"{'new over replace':<36}{'ms':>8}{'pass ms':>9}{'passes':>8}{'goal':>7}")
    for p, _ in places:
        one = med[(p, "pass")] - med[("empty",)]
        crowded = "empty" not in p  # an empty folder's pass is lost in the noise of a start
        for label, *_ in ins:
            extra = med[(p, label, "new", "tolvenka")] - med[(p, label, "replace", "tolvenka")]
            ratio = extra / one if crowded and one > 0 else float("inf")
            print(f"{p + ', ' + label:<36}{extra * 1e3:8.3f}{one * 1e3:9.3f}"
                  + (f"{ratio:8.2f}{GOAL_NEW:7.2f}" if crowded else f"{'-':>8}"))
            if crowded and ratio > GOAL_NEW:
                missed.append(f"{p}, {label} new: {ratio:.2f} passes over a replace (goal {GOAL_NEW})")


def syscalls(tools, argv, cwd, devnull, gone=None):
    strace = shutil.which("strace")
    if not strace:
        return None
    if gone:
        try:
            os.unlink(os.path.join(cwd, gone))
        except FileNotFoundError:
            pass
    out = os.path.join(tools, "strace.txt")
    subprocess.run([strace, "-f", "-qq", "-c", "-U", "calls,name", "-o", out] + argv,
                   cwd=cwd, stdout=devnull, stderr=devnull, check=True)
    calls = {}
    with open(out) as f:
        for line in f:
            w = line.split()
            if len(w) == 2 and w[0].isdigit() and w[1] != "total":
                calls[w[1]] = int(w[0])
    return calls


def peaks(peak, cmds, places, missed):
    """The largest peak of a few runs of each program cell in the folders of
    20,000 entries."""
    print()
    for p, d in places:
        if str(FOLDERS[-1]) not in p.replace(",", ""):
            continue
        got = {}
        for key, (cwd, argv, gone) in cmds.items():
            if len(key) != 4 or key[0] != p or key[3] != "tolvenka":
                continue
            label, kind = key[1], key[2]
            best = 0
            for _ in range(3):
                if gone and os.path.exists(os.path.join(cwd, gone)):
                    os.unlink(os.path.join(cwd, gone))
                r = subprocess.run([peak] + argv, cwd=cwd, capture_output=True, text=True, check=True)
                k, st = map(int, r.stdout.split())
                if st != 0:
                    sys.exit(f"{argv} failed with status {st} under peak")
                best = max(best, k)
            got[f"{label} {kind}"] = best
            if best > GOAL_KIB:
                missed.append(f"peak memory, {p}, {label} {kind}: {best} KiB (goal {GOAL_KIB})")
        print(f"peak KiB, {p}: " + ", ".join(f"{c} {k}" for c, k in got.items()) + f" (goal {GOAL_KIB})")


def loop(places_root, files, prog, safe, asc_len, mac, devnull, made, missed):
    print()
    for place, where in places_root:
        d = tempfile.mkdtemp(prefix="tolvenka-bench-loop-", dir=where)
        made.append(d)
        for i in range(files):
            with open(os.path.join(d, f"m{i:04d}.mac"), "wb") as f:
                f.write(mac)
        conv = f'for f in m*.mac; do "{prog}" M "${{f%.mac}}" >/dev/null || exit 1; done'
        flo = (f'for f in m*.mac; do "{safe}" -s "$f" "${{f%.mac}}.asc" {asc_len} >/dev/null || exit 1; '
               'done')
        os.chdir(d)
        spawn(["/bin/sh", "-c", flo], devnull, d)  # the outputs exist from here on
        lt = {"tolvenka": [], "safe": []}
        for _ in range(3):
            lt["tolvenka"].append(spawn(["/bin/sh", "-c", conv], devnull, d) / files)
            lt["safe"].append(spawn(["/bin/sh", "-c", flo], devnull, d) / files)
        t, f = statistics.median(lt["tolvenka"]), statistics.median(lt["safe"])
        print(f"shell loop over {files} files, {place}: tolvenka M {t * 1e3:.3f} ms "
              f"per file, safe floor {f * 1e3:.3f} ms, ratio {t / f:.2f} (goal <= {GOAL_LOOP})")
        if t / f > GOAL_LOOP:
            missed.append(f"shell loop on {place}: {t / f:.2f} (goal {GOAL_LOOP})")


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", default=os.path.join(root, "build-release", "tolvenka"))
    ap.add_argument("--rounds", type=int, default=101)
    ap.add_argument("--files", type=int, default=1000)
    ap.add_argument("--disk", default=None, help="a folder on the working disk "
                    "(default: beside the program)")
    ap.add_argument("--tmpfs", default="/dev/shm")
    args = ap.parse_args()
    prog = os.path.abspath(args.bin)
    disk = os.path.abspath(args.disk or os.path.dirname(prog))
    devnull = os.open(os.devnull, os.O_WRONLY)
    made = []

    tools = tempfile.mkdtemp(prefix="tolvenka-bench-tools-", dir=disk)
    made.append(tools)
    plain, peak = os.path.join(tools, "plain"), os.path.join(tools, "peak")
    safe, empty = os.path.join(tools, "safe"), os.path.join(tools, "empty")
    build(os.path.join(root, "bench", "floor.c"), plain)
    build(os.path.join(root, "bench", "floor.c"), safe, HARDENED)
    build(os.path.join(root, "bench", "peak.c"), peak)
    with open(empty + ".c", "w") as f:
        f.write("int main(void) { return 0; }\n")
    build(empty + ".c", empty)
    named, prog = prog, fromdisk(prog, tools, (plain, safe, empty))

    try:
        probe = tempfile.mkdtemp(prefix="tolvenka-bench-", dir=disk)
        made.append(probe)
        ins = inputs(prog, probe, devnull)
        sizes = {label: outsize(prog, probe, mode, ext, data, devnull) for label, mode, ext, _, data in ins}
        places = []
        for place, where in (("disk", disk), ("tmpfs", args.tmpfs)):
            for n in FOLDERS:
                d = tempfile.mkdtemp(prefix="tolvenka-bench-", dir=where)
                made.append(d)
                fill(d, n)
                places.append((f"{place}, {n:,} entries" if n else f"{place}, empty", d))
        cmds = cells(places, ins, sizes, prog, safe, plain)
        for p, d in places:
            cmds[(p, "pass")] = (d, [plain, "-d", "."], None)
        cmds[("start",)] = (disk, [prog], None)
        cmds[("empty",)] = (disk, [empty], None)
        status = {k: 0 for k in cmds}
        status[("start",)] = subprocess.run([prog], stdout=devnull, stderr=devnull).returncode
        print(f"tolvenka: {named}")
        print("inputs: " + "; ".join(f"{label} {len(data)} bytes -> {sizes[label]}"
                                     for label, _, _, _, data in ins)
              + f"; {args.rounds} interleaved rounds; disk {disk}, tmpfs {args.tmpfs}")

        times = {k: [] for k in cmds}
        jobs = list(cmds)
        rng = random.Random(13)
        for r in range(3 + args.rounds):  # 3 of warm-up, not counted
            rng.shuffle(jobs)
            for k in jobs:
                cwd, argv, gone = cmds[k]
                if gone:
                    try:
                        os.unlink(os.path.join(cwd, gone))
                    except FileNotFoundError:
                        pass
                os.chdir(cwd)
                t = spawn(argv, devnull, cwd, status[k])
                if r >= 3:
                    times[k].append(t)
        os.chdir(disk)
        med = {k: statistics.median(v) for k, v in times.items()}

        missed = []
        show(med, places, ins, missed)
        print()
        print(f"start and end: tolvenka with no operands {med[('start',)] * 1e3:.3f} ms, "
              f"an empty static program {med[('empty',)] * 1e3:.3f} ms")
        peaks(peak, cmds, places, missed)

        print()
        for label, key in (("tolvenka M 4K replace, tmpfs, empty", ("tmpfs, empty", "M 4K", "replace", "tolvenka")),
                           ("tolvenka M 4K new, tmpfs, 20,000", ("tmpfs, 20,000 entries", "M 4K", "new", "tolvenka")),
                           ("safe floor M 4K replace", ("tmpfs, empty", "M 4K", "replace", "safe")),
                           ("safe floor M 4K new", ("tmpfs, empty", "M 4K", "new", "safe")),
                           ("plain floor M 4K", ("tmpfs, empty", "M 4K", "replace", "plain"))):
            cwd, argv, gone = cmds[key]
            calls = syscalls(tools, argv, cwd, devnull, gone)
            if calls is not None:
                print(f"system calls of {label}: {sum(calls.values())}: "
                      + ", ".join(f"{n} {k}" for k, n in sorted(calls.items(), key=lambda x: (-x[1], x[0]))))

        loop((("disk", disk), ("tmpfs", args.tmpfs)), args.files, prog, safe, sizes["M 4K"], ins[0][4],
             devnull, made, missed)
    finally:
        os.chdir(disk)
        for d in made:
            shutil.rmtree(d, ignore_errors=True)

    print()
    print("goals missed: " + ("; ".join(missed) if missed else "none"))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
