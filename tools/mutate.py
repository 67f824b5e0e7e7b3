#!/usr/bin/env python3
"""Mutation run: small faults put into the product code one at a time.

Each mutant (an operator swapped, a literal one off, a condition negated,
a statement deleted) is written into a copy of the tree of its own, built
incrementally, and the whole test suite run against it with a time limit;
the file is put back before the next one.  A mutant that makes a test fail
(or time out) is killed; one that passes every test survived.  A mutant
that does not build is stillborn, and one whose object code is the same as
the original's (debug sections aside) is equivalent by construction: both
are left out of the score.

The copies are made with git archive from a commit (HEAD by default) into
a directory of their own, so the work tree is never written and a run that
stops midway leaves no mutant anywhere that matters; every file of a copy
is written afresh (none is a link to the original's), so that a test that
changes a file's owner or mode in its copy changes nothing else.  Run as
root, each copy's tests run in a mount namespace of their own in which
every mount is read-only but the copy, and /tmp is a folder of the copy:
a mutant that sends a write elsewhere fails there instead of writing it.

    python3 tools/mutate.py [--rev main] [--changed BASE] [--per-file 25]
                            [--jobs 6] [--minutes 20] [--seed 1]
                            [--out mutants.txt] [--replay OLD.log]
                            [--equivalent FILE] [--keep] [PATH ...]

--changed BASE mutates only the lines git diff BASE added or changed.  The
tests near a mutant (those whose executable the rebuild relinked, or whose
sources run a program it relinked) run first; a mutant they miss meets
every other test before it counts as survived.  OUT holds a table by file.

PATH: files or folders of the tree (default: DEFAULT_PATHS below); tests/
folders are never mutated.  Each job has a copy
and builds with one compiler process; ctest runs -j4 (the suite mostly
waits).  Results go to --out as they come, one line per mutant, and a
summary with the survivors at the end.
"""
import argparse
import hashlib
import json
import os
import queue
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

DEFAULT_PATHS = ["convert", "check", "programs", "diskio", "dos", "scrnio", "host/host_file.cpp", "host/host_temp.cpp",
                 "host/host_video.cpp", "host/host_keys.cpp"]

# ---- reading the source: the code, not its comments, strings or
# preprocessor lines

TOKEN = re.compile(r"""
    (?P<ws>\s+)
  | (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<raw>R"(?P<delim>[^(\s]*)\(.*?\)(?P=delim)")
  | (?P<str>"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')
  | (?P<num>0[xX][0-9a-fA-F']+[uUlL]*|\d[\d']*[uUlL]*(?![.\w]))
  | (?P<float>\d+\.\d*(?:[eE][-+]?\d+)?[fF]?)
  | (?P<id>[A-Za-z_]\w*)
  | (?P<op><<=|>>=|<=>|->\*|\.\.\.|->|\+\+|--|<<|>>|<=|>=|==|!=|&&|\|\||\+=|-=|\*=|/=|%=|&=|\|=|\^=|::|[-+*/%<>=!&|^~?:;,.(){}\[\]\#])
  | (?P<other>.)
""", re.S | re.X)


def tokens(text):
    """(kind, text, start) for each token outside comments, strings and
    preprocessor lines."""
    out = []
    linestart = True
    i = 0
    while i < len(text):
        m = TOKEN.match(text, i)
        kind = m.lastgroup if m.lastgroup != "delim" else "raw"
        s = m.group(0)
        if kind == "ws":
            if "\n" in s:
                linestart = True
        elif linestart and s == "#":
            # a preprocessor line, with its continuations
            j = i
            while True:
                j = text.find("\n", j)
                if j < 0:
                    j = len(text)
                    break
                if text[j - 1] != "\\":
                    break
                j += 1
            i = j
            continue
        else:
            linestart = False
            if kind not in ("comment",):
                out.append((kind, s, i))
        i = m.end()
    return out


def spaced(text, start, end):
    """True when the token at [start, end) has blanks on both sides: a
    binary operator as this code's style writes one, never a template's
    angle or a pointer's star."""
    return (start > 0 and text[start - 1] in " \t" and end < len(text) and text[end] in " \t\n")


SWAPS = {
    "<": ["<="], "<=": ["<"], ">": [">="], ">=": [">"],
    "==": ["!="], "!=": ["=="],
    "&&": ["||"], "||": ["&&"],
    "+": ["-"], "-": ["+"], "&": ["|"], "|": ["&"], "^": ["|"],
    "<<": [">>"], ">>": ["<<"],
    "+=": ["-="], "-=": ["+="], "|=": ["&="], "&=": ["|="],
}
NOTDELETED = {"return", "case", "default", "const", "constexpr", "static", "auto", "using",
              "typedef", "struct", "class", "namespace", "template", "extern", "enum", "goto"}
TYPEWORDS = re.compile(r"^(?:(?:std::|tolvenka::)?\w+(?:<[^;]*>)?[*&]?\s+[*&]?\w+(?:\[[^\]]*\])?\s*(?:=|;|\{|\())")


def mutants(path, text):
    """Every mutant of one file: dicts of the span replaced, its new text
    and the kind of fault."""
    toks = tokens(text)
    found = []

    def add(kind, start, end, new):
        ls = text.rfind("\n", 0, start) + 1
        if "static_assert" in text[ls:text.find("\n", start)]:
            return  # fails the build, or changes nothing
        found.append({"file": path, "start": start, "end": end, "old": text[start:end],
                      "new": new, "kind": kind, "line": text.count("\n", 0, start) + 1,
                      "context": text[ls:text.find("\n", start)].strip()})

    for n, (kind, s, at) in enumerate(toks):
        end = at + len(s)
        if kind == "op" and s in SWAPS:
            unary = n > 0 and toks[n - 1][1] in "(,=?:[{;" and s in ("-", "+", "&")
            if spaced(text, at, end) and not unary:
                for new in SWAPS[s]:
                    add("operator", at, end, new)
        elif kind == "op" and s in ("++", "--"):
            add("operator", at, end, "--" if s == "++" else "++")
        elif kind == "id" and s in ("true", "false"):
            add("literal", at, end, "false" if s == "true" else "true")
        elif kind == "num":
            digits = s.rstrip("uUlL").replace("'", "")
            suffix = s[len(s.rstrip("uUlL")):]
            v = int(digits, 16) if digits[:2].lower() == "0x" else int(digits, 8 if len(digits) > 1 and digits[0] == "0" else 10)
            prev = toks[n - 1][1] if n > 0 else ""
            if prev == "[" and n + 1 < len(toks) and toks[n + 1][1] == "]" and v == 0:
                continue
            for w in (v + 1, v - 1):
                if w >= 0:
                    new = (hex(w).upper().replace("0X", "0x") if digits[:2].lower() == "0x" else str(w)) + suffix
                    add("off by one", at, end, new)
        elif kind == "id" and s in ("if", "while") and n + 1 < len(toks) and toks[n + 1][1] == "(":
            depth, m = 0, n + 1
            while m < len(toks):
                if toks[m][1] == "(":
                    depth += 1
                elif toks[m][1] == ")":
                    depth -= 1
                    if depth == 0:
                        break
                m += 1
            if m < len(toks):
                a, b = toks[n + 1][2] + 1, toks[m][2]
                inner = text[a:b]
                if ";" not in inner:  # not a C++17 if with an initialiser
                    add("negated condition", a, b, "!(" + inner + ")")

    # deleted statements: one line, ending in ';', that is no declaration
    pos = 0
    for line in text.splitlines(keepends=True):
        body = line.strip()
        start = pos + (len(line) - len(line.lstrip()))
        pos += len(line)
        if not body.endswith(";") or body.startswith(("//", "#", "}", "{")) or body == ";":
            continue
        first = re.match(r"[A-Za-z_]\w*", body)
        if first and first.group(0) in NOTDELETED:
            continue
        if TYPEWORDS.match(body) or body.count("(") != body.count(")"):
            continue
        if start < len(text) and any(t[2] == start for t in toks):
            add("deleted statement", start, start + len(body), "{}")
    return found


# ---- the copies and the runs

def sh(cmd, cwd=None, timeout=None):
    try:
        p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=timeout, text=True, errors="replace")
        return p.returncode, p.stdout
    except subprocess.TimeoutExpired as e:
        out = e.stdout or ""
        return None, out if isinstance(out, str) else out.decode(errors="replace")


def objects(build, src):
    """The object files the build makes from src (a path in the tree)."""
    d = os.path.join(build, os.path.dirname(src), "CMakeFiles")
    name = os.path.basename(src) + ".o"
    found = []
    for root, _, files in os.walk(d):
        if name in files:
            found.append(os.path.join(root, name))
    return sorted(found)


def codehash(paths, scratch):
    h = hashlib.sha256()
    for p in paths:
        t = os.path.join(scratch, "stripped.o")
        if subprocess.run(["objcopy", "--strip-debug", p, t]).returncode != 0:
            return None
        with open(t, "rb") as f:
            h.update(f.read())
    return h.hexdigest()


class copy:
    def __init__(self, repo, rev, where, n):
        self.dir = os.path.join(where, "copy%d" % n)
        self.build = os.path.join(self.dir, "build")
        os.makedirs(self.dir)
        arch = subprocess.Popen(["git", "-C", repo, "archive", rev], stdout=subprocess.PIPE)
        subprocess.run(["tar", "-x", "--no-same-owner", "-C", self.dir], stdin=arch.stdout, check=True)
        if arch.wait() != 0:
            raise SystemExit("git archive %s failed" % rev)
        for root, _, files in os.walk(self.dir):
            for f in files:
                st = os.lstat(os.path.join(root, f))
                if st.st_nlink != 1:
                    raise SystemExit("%s is linked elsewhere" % os.path.join(root, f))
        # the tests run programs as other users, who must reach the build
        os.chmod(self.dir, 0o755)
        self.tmp = os.path.join(self.dir, "tmp")
        os.makedirs(self.tmp)
        os.chmod(self.tmp, 0o1777)
        self.base = {}
        self.tests = []  # (number, exe and args, programs its sources run)

    def setup(self, build_jobs):
        rc, out = sh(["cmake", "-S", self.dir, "-B", self.build, "-DTOLVENKA_TESTS=ON"])
        if rc != 0:
            raise SystemExit("configure failed:\n" + out)
        rc, out = sh(["cmake", "--build", self.build, "-j%d" % build_jobs])
        if rc != 0:
            raise SystemExit("build failed:\n" + out)
        self.tests = testlist(self.dir, self.build)

    def stamps(self):
        """The modification time of every file a test names and of each
        program of the build: what a rebuild relinked, by its change."""
        files = {f for _, cmd, _ in self.tests for f in cmd}
        files |= {os.path.join(self.build, p) for p in programs(self.build)}
        out = {}
        for f in files:
            try:
                out[f] = os.stat(f).st_mtime_ns
            except OSError:
                pass
        return out

    def near(self, before, after):
        """The numbers of the tests likely to reach what the rebuild
        changed: those whose executable or an argument was relinked, and
        those whose sources run a program that was."""
        changed = {f for f in after if before.get(f) != after[f]}
        progs = {os.path.basename(f) for f in changed if os.path.dirname(f) == self.build}
        return [n for n, cmd, runs in self.tests if changed & set(cmd) or progs & runs]

    def baseline(self, src):
        if src not in self.base:
            self.base[src] = codehash(objects(self.build, src), self.dir)
        return self.base[src]

    def rebuild(self):
        return sh(["cmake", "--build", self.build, "-j1"], timeout=600)

    def runtests(self, limit, only=None):
        cmd = ["ctest", "--test-dir", self.build, "-j4", "--timeout", str(limit),
               "--stop-on-failure", "--output-on-failure"]
        if only is not None:
            cmd += ["-I", "0,0,0," + ",".join(map(str, only))]
        if os.geteuid() == 0:
            cmd = ["unshare", "-m", "--propagation", "private", "--", sys.executable,
                   os.path.abspath(__file__), "--jail", self.dir, "--"] + cmd
        return sh(cmd, timeout=limit * 4)

    def trial(self, m, limit):
        path = os.path.join(self.dir, m["file"])
        with open(path, encoding="utf-8") as f:
            orig = f.read()
        base = self.baseline(m["file"])
        mutated = orig[:m["start"]] + m["new"] + orig[m["end"]:]
        res = dict(m)
        t0 = time.time()
        try:
            before = self.stamps()
            with open(path, "w", encoding="utf-8") as f:
                f.write(mutated)
            rc, out = self.rebuild()
            if rc != 0:
                res["result"] = "stillborn"
                return res
            if base is not None and codehash(objects(self.build, m["file"]), self.dir) == base:
                res["result"] = "same code"
                return res
            # the tests near the change first, to kill early; a mutant
            # they miss meets every other test before it counts as survived
            first = self.near(before, self.stamps())
            near = set(first)
            rest = [n for n, _, _ in self.tests if n not in near]
            phases = [first, rest] if first and rest else [None]
            for only in phases:
                rc, out = self.runtests(limit, only)
                if rc != 0:
                    break
            if rc == 0:
                res["result"] = "survived"
            else:
                res["result"] = "killed" if rc is not None else "timeout"
                failed = re.findall(r"Test +#\d+: (\S+) \.+\*+\w", out)
                res["by"] = failed[:3]
                res["near"] = only is not rest
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(orig)
            res["seconds"] = round(time.time() - t0, 1)
        return res


def programs(build):
    """The programs of the build: the executables at its top."""
    return sorted(f for f in os.listdir(build) if os.path.isfile(os.path.join(build, f))
                  and os.access(os.path.join(build, f), os.X_OK))


def testlist(tree, build):
    """Each test of the build: its number, its command (executable and
    arguments) and the programs its test sources run, by name (the kit's
    runner runs the converter unless told another)."""
    rc, out = sh(["ctest", "--test-dir", build, "--show-only=json-v1"])
    if rc != 0:
        raise SystemExit("ctest cannot list the tests:\n" + out)
    progs = programs(build)
    runs = {}
    found = []
    for n, t in enumerate(json.loads(out)["tests"], 1):
        cmd = t.get("command", [])
        exe = cmd[0] if cmd else ""
        srcdir = os.path.join(tree, os.path.relpath(os.path.dirname(exe), build), "tests")
        if srcdir not in runs:
            text = ""
            if os.path.isdir(srcdir) and (exe + "/").startswith(build + "/"):
                for f in sorted(os.listdir(srcdir)):
                    if f.endswith((".cpp", ".h")):
                        with open(os.path.join(srcdir, f), errors="replace") as fh:
                            text += fh.read()
            runs[srcdir] = {p for p in progs if '"%s"' % p in text}
            if re.search(r'#include "(?:runbin|childrun)\.h"', text):
                runs[srcdir].add("tolvenka")
        found.append((n, cmd, runs[srcdir]))
    return found


# ---- a root run's tests: in a mount namespace where only the copy is
# writable

def mounts():
    """The mount points, as /proc/self/mountinfo escapes them undone."""
    out = []
    with open("/proc/self/mountinfo") as f:
        for line in f:
            p = line.split()[4]
            out.append(re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), p))
    return out


def jail(copydir, cmd):
    """Run in a fresh mount namespace (unshare -m): the copy bound on
    itself, its tmp/ over /tmp, every other mount read-only (the
    pseudo-terminals' aside), then cmd."""
    copydir = os.path.realpath(copydir)

    def mount(*args):
        if subprocess.run(["mount"] + list(args)).returncode != 0:
            raise SystemExit("mount %s failed" % " ".join(args))

    mount("--bind", copydir, copydir)
    mount("--bind", os.path.join(copydir, "tmp"), "/tmp")
    keep = (copydir, "/tmp", "/dev/pts")
    for m in sorted(set(mounts())):
        if any(m == k or m.startswith(k.rstrip("/") + "/") for k in keep):
            continue
        subprocess.run(["mount", "-o", "remount,bind,ro", m], stderr=subprocess.DEVNULL)
    if subprocess.run(["sh", "-c", ": > /mutant-probe"], stderr=subprocess.DEVNULL).returncode == 0:
        os.unlink("/mutant-probe")
        raise SystemExit("/ is still writable")
    os.environ["HOME"] = os.path.join(copydir, "tmp")
    os.execvp(cmd[0], cmd)


def sample(ms, n, rng):
    """n of ms, taken in turn from each kind of fault, so that the many
    literals do not crowd out the rest."""
    if not n or len(ms) <= n:
        return ms
    kinds = {}
    for m in ms:
        kinds.setdefault(m["kind"], []).append(m)
    for k in kinds.values():
        rng.shuffle(k)
    picked = []
    while len(picked) < n:
        for k in sorted(kinds):
            if kinds[k] and len(picked) < n:
                picked.append(kinds[k].pop())
    return picked


def replayed(old, now, text):
    """The mutants of old still to be made: each at its place where that
    still holds what it changed, else the one of now with the same change
    on a line of the same text (the file moved around it)."""
    out, free = [], list(now)
    for m in old:
        for k in ("result", "seconds", "by", "near"):
            m.pop(k, None)
        same = [n for n in free if (n["kind"], n["old"], n["new"]) == (m["kind"], m["old"], m["new"])]
        at = [n for n in same if n["start"] == m["start"]]
        moved = [n for n in same if "context" in m and n["context"] == m["context"]]
        if at and text[m["start"]:m["end"]] == m["old"] and ("context" not in m or at[0]["context"] == m["context"]):
            pick = at[0]
        elif moved:
            pick = min(moved, key=lambda n: abs(n["line"] - m["line"]))
        else:
            continue
        free.remove(pick)
        out.append(pick)
    return out


def touched(repo, base, rev, src):
    """The lines of src at rev that git diff base rev adds or changes."""
    out = subprocess.run(["git", "-C", repo, "diff", "-U0", "--no-ext-diff", base, rev, "--", src],
                         stdout=subprocess.PIPE, text=True, check=True).stdout
    lines = set()
    for m in re.finditer(r"^@@ -\S+ \+(\d+)(?:,(\d+))? @@", out, re.M):
        start, count = int(m.group(1)), int(m.group(2) or 1)
        lines.update(range(start, start + count))
    return lines


def sources(repo, rev, paths):
    listed = subprocess.run(["git", "-C", repo, "ls-tree", "-r", "--name-only", rev, "--"] + paths,
                            stdout=subprocess.PIPE, text=True, check=True).stdout.split()
    return [p for p in listed if p.endswith(".cpp") and "/tests/" not in "/" + p]


def main():
    if len(sys.argv) > 3 and sys.argv[1] == "--jail" and sys.argv[3] == "--":
        return jail(sys.argv[2], sys.argv[4:])
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("paths", nargs="*", default=DEFAULT_PATHS)
    ap.add_argument("--repo", default=".")
    ap.add_argument("--rev", default="HEAD")
    ap.add_argument("--per-file", type=int, default=25, help="mutants sampled per file (0: all)")
    ap.add_argument("--changed", metavar="BASE", default=None,
                    help="mutate only the lines git diff BASE touched, in the files it touched")
    ap.add_argument("--equivalent", metavar="FILE", default=None,
                    help="survivors argued equivalent, one a line as the summary lists them")
    ap.add_argument("--jobs", type=int, default=2, help="copies built and tested at once (at most 8)")
    ap.add_argument("--minutes", type=float, default=20, help="no new mutant after this")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--limit", type=int, default=30, help="seconds a test may take")
    ap.add_argument("--out", default="mutants.txt")
    ap.add_argument("--work", default=None, help="where the copies go (default: a new folder in /var/tmp)")
    ap.add_argument("--keep", action="store_true", help="keep the copies")
    ap.add_argument("--list", action="store_true", help="only show the mutants that would run")
    ap.add_argument("--replay", default=None, help="run again the survivors of this OUT.log (instead of a sample)")
    a = ap.parse_args()
    jobs = max(1, min(a.jobs, 8))
    repo = subprocess.run(["git", "-C", a.repo, "rev-parse", "--show-toplevel"], stdout=subprocess.PIPE,
                          text=True, check=True).stdout.strip()
    rev = subprocess.run(["git", "-C", repo, "rev-parse", a.rev], stdout=subprocess.PIPE, text=True,
                         check=True).stdout.strip()

    rng = random.Random(a.seed)
    todo = []
    srcs = sources(repo, rev, a.paths)
    if a.changed:
        names = subprocess.run(["git", "-C", repo, "diff", "--name-only", "--no-renames", a.changed, rev, "--"]
                               + a.paths, stdout=subprocess.PIPE, text=True, check=True).stdout.split()
        srcs = [p for p in srcs if p in names]
    for src in srcs:
        text = subprocess.run(["git", "-C", repo, "show", "%s:%s" % (rev, src)], stdout=subprocess.PIPE,
                              text=True, check=True).stdout
        if a.replay:
            # the survivors of that run whose place still holds what they changed
            with open(a.replay) as f:
                ms = [m for m in map(json.loads, f) if m["result"] in ("survived", "equivalent")
                      and m["file"] == src]
            ms = replayed(ms, mutants(src, text), text)
        else:
            ms = mutants(src, text)
            if a.changed:
                lines = touched(repo, a.changed, rev, src)
                ms = [m for m in ms if m["line"] in lines]
            ms = sample(ms, a.per_file, rng)
        todo += sorted(ms, key=lambda m: m["start"])
    if a.list:
        for m in todo:
            print(named(m))
        print("%d mutants" % len(todo))
        return
    rng.shuffle(todo)  # a run cut short by --minutes is still a sample of every file

    # not in /tmp: a root run's tests see the copy's tmp/ there instead
    where = os.path.realpath(a.work or tempfile.mkdtemp(prefix="tolvenka-mutate-", dir="/var/tmp"))
    if os.geteuid() == 0 and (where + "/").startswith("/tmp/"):
        raise SystemExit("as root, --work must be outside /tmp")
    os.makedirs(where, exist_ok=True)
    os.chmod(where, 0o755)
    print("%d mutants of %s in %s, %d jobs" % (len(todo), rev[:10], where, jobs), flush=True)
    copies = [copy(repo, rev, where, n) for n in range(jobs)]
    threads = [threading.Thread(target=c.setup, args=(max(1, 8 // jobs),)) for c in copies]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    rc, out = copies[0].runtests(a.limit)
    if rc != 0:
        raise SystemExit("the suite fails without a mutant:\n" + out[-3000:])

    work = queue.Queue()
    for m in todo:
        work.put(m)
    results, lock = [], threading.Lock()
    stop = time.time() + a.minutes * 60
    log = open(a.out + ".log", "w")

    def worker(c):
        while time.time() < stop:
            try:
                m = work.get_nowait()
            except queue.Empty:
                return
            r = c.trial(m, a.limit)
            with lock:
                results.append(r)
                log.write(json.dumps(r) + "\n")
                log.flush()
                if r["result"] == "survived":
                    print("survived " + named(r), flush=True)

    threads = [threading.Thread(target=worker, args=(c,)) for c in copies]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    log.close()
    argued = set()
    if a.equivalent:
        with open(a.equivalent) as f:
            argued = {l.strip() for l in f if l.strip() and not l.startswith("#")}
    report(results, len(todo), rev, a.out, a.seed, argued)
    if not a.keep and not a.work:
        shutil.rmtree(where, ignore_errors=True)


def named(m):
    return "%s:%d %s: %r -> %r" % (m["file"], m["line"], m["kind"], m["old"], m["new"])


KINDS = ("killed", "timeout", "survived", "equivalent", "same code", "stillborn")


def counts(results):
    c = {k: sum(1 for r in results if r["result"] == k) for k in KINDS}
    judged = c["killed"] + c["timeout"] + c["survived"]
    c["score"] = "%.1f%%" % (100.0 * (judged - c["survived"]) / judged) if judged else "-"
    return c


def report(results, planned, rev, out, seed, argued):
    for r in results:
        if r["result"] == "survived" and named(r) in argued:
            r["result"] = "equivalent"
    total = counts(results)
    lines = ["mutation run of %s, seed %d: %d of %d mutants tried" % (rev[:10], seed, len(results), planned),
             "killed %d, timed out %d, survived %d; not counted: equivalent %d (argued), same code %d, stillborn %d"
             % tuple(total[k] for k in KINDS),
             "score %s (killed and timed out of those that built into other code, argued ones aside)"
             % total["score"], "",
             "| file | killed | timed out | survived | equivalent | same code | stillborn | score |",
             "|---|---|---|---|---|---|---|---|"]
    for f in sorted({r["file"] for r in results}):
        c = counts([r for r in results if r["file"] == f])
        lines.append("| %s | %s |" % (f, " | ".join(str(c[k]) for k in KINDS + ("score",))))
    lines += ["", "survivors:"]
    for r in sorted((r for r in results if r["result"] == "survived"), key=lambda r: (r["file"], r["line"])):
        lines.append("  " + named(r))
    text = "\n".join(lines) + "\n"
    with open(out, "w") as f:
        f.write(text)
    print(text, end="")


if __name__ == "__main__":
    main()
