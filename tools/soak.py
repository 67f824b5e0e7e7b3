#!/usr/bin/env python3
"""The suite, again and again, with another copy of it running beside.

Two clones of one commit, each configured and built on its own; then the
first runs the whole suite --rounds times in a row (ctest -jN) while the
second runs its own suite over and over until the first is done.  A test
that fails only so is one that leans on something outside its scratch
folder (a fixed name in /tmp or /, the load, the clock), not on the
product.  Run it as root, as CI runs the suite: the tests that need root
run too.

    sudo python3 tools/soak.py [--rev HEAD] [--rounds 20] [--jobs 6]
                               [--work /var/tmp/soak] [--keep]

Every round's log is kept in WORK/logs; the summary names each test that
failed, in which clone and how often.  Exit status 0 when every round of
both clones passed.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time


def sh(cmd, log):
    with open(log, "w") as f:
        return subprocess.run(cmd, stdout=f, stderr=subprocess.STDOUT).returncode


def clone(repo, rev, where, jobs):
    subprocess.run(["git", "clone", "-q", "--no-hardlinks", repo, where], check=True)
    subprocess.run(["git", "-C", where, "checkout", "-q", "--detach", rev], check=True)
    os.chmod(where, 0o755)  # the tests run programs as other users
    log = where + ".build.log"
    if sh(["cmake", "-S", where, "-B", os.path.join(where, "build"), "-DTOLVENKA_TESTS=ON"], log) != 0 or \
       sh(["cmake", "--build", os.path.join(where, "build"), "-j%d" % jobs], log) != 0:
        raise SystemExit("%s does not build: see %s" % (where, log))


def failed(log):
    with open(log, errors="replace") as f:
        text = f.read()
    return re.findall(r"^\s*\d+ - (\S+) \((\w+)\)", text, re.M)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--repo", default=".")
    ap.add_argument("--rev", default="HEAD")
    ap.add_argument("--rounds", type=int, default=20)
    ap.add_argument("--jobs", type=int, default=6, help="ctest -j in each clone")
    ap.add_argument("--work", default=None, help="where the clones go (default: a new folder in /var/tmp)")
    ap.add_argument("--keep", action="store_true", help="keep the clones")
    a = ap.parse_args()
    if os.geteuid() != 0:
        print("not root: the tests that need root will skip", file=sys.stderr)
    repo = subprocess.run(["git", "-C", a.repo, "rev-parse", "--show-toplevel"], stdout=subprocess.PIPE,
                          text=True, check=True).stdout.strip()
    rev = subprocess.run(["git", "-C", repo, "rev-parse", a.rev], stdout=subprocess.PIPE, text=True,
                         check=True).stdout.strip()
    where = os.path.realpath(a.work or tempfile.mkdtemp(prefix="tolvenka-soak-", dir="/var/tmp"))
    os.makedirs(os.path.join(where, "logs"), exist_ok=True)
    os.chmod(where, 0o755)
    clones = [os.path.join(where, n) for n in ("first", "beside")]
    print("%s: two clones of %s in %s" % (time.strftime("%H:%M:%S"), rev[:10], where), flush=True)
    builds = [threading.Thread(target=clone, args=(repo, rev, c, a.jobs)) for c in clones]
    for t in builds:
        t.start()
    for t in builds:
        t.join()
    if not all(os.path.isdir(os.path.join(c, "build")) for c in clones):
        raise SystemExit("a clone did not build")

    done = threading.Event()
    rounds = {c: [] for c in clones}  # each round: (log, the tests that failed)

    def suite(c, n):
        log = os.path.join(where, "logs", "%s-%02d.log" % (os.path.basename(c), n))
        rc = sh(["ctest", "--test-dir", os.path.join(c, "build"), "-j%d" % a.jobs, "--output-on-failure"], log)
        bad = failed(log)
        if rc != 0 and not bad:
            bad = [("(ctest itself, status %d)" % rc, "Failed")]
        rounds[c].append((log, bad))
        print("%s: %s round %d: %s" % (time.strftime("%H:%M:%S"), os.path.basename(c), n,
                                       ", ".join(b[0] for b in bad) or "passed"), flush=True)

    def beside():
        n = 0
        while not done.is_set():
            n += 1
            suite(clones[1], n)

    other = threading.Thread(target=beside)
    other.start()
    for n in range(1, a.rounds + 1):
        suite(clones[0], n)
    done.set()
    other.join()

    ok = True
    for c in clones:
        runs = rounds[c]
        tally = {}
        for log, bad in runs:
            for name, how in bad:
                tally.setdefault((name, how), []).append(os.path.basename(log))
        passed = sum(1 for _, bad in runs if not bad)
        print("%s: %d of %d rounds passed" % (os.path.basename(c), passed, len(runs)))
        for (name, how), logs in sorted(tally.items()):
            print("  %s (%s) in %d: %s" % (name, how, len(logs), " ".join(logs)))
        ok = ok and passed == len(runs)
    if not a.keep and not a.work and ok:
        shutil.rmtree(where, ignore_errors=True)
    else:
        print("logs in %s/logs" % where)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
