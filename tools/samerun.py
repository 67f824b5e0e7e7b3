#!/usr/bin/env python3
"""Old and new programs on the same random inputs: stdout, stderr, status
and the files left behind, compared byte for byte.

    python3 tools/samerun.py --old OLDBUILD --new NEWBUILD [--count 1500] [--seed 1]

Each case is a fresh folder of the same path for both runs: random macro
files and text forms, empty files, a folder, a FIFO fed by a writer, a
device, a file over the size limit; and random options, valid and not.
A difference that a listed rewrite (--intended) explains is counted apart.
"""
import argparse
import os
import random
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time

PROGS = ["tolvenka", "tolvenka-check", "tolvenka-cat", "tolvenka-edit"]

KEYS = ["CR", "LF", "TAB", "Esc", "f1", "f3", "f7", "Alt-f7", "UA", "DA", "<PgDn>", "Ctrl-Left",
        "Ctrl-E", "Alt-D", "AUTOCR", "NOCR", "000", "066", "0x1B", "255", "F1", "nosuch", "Ctrl-Z"]

# What the new programs say on purpose where the old ones said otherwise:
# both outputs rewritten alike before they are compared a second time.
INTENDED = [
    ("stderr", r"^tolvenka-edit: unknown option( '[^\n]*')?\n", "tolvenka-edit: unknown option\n"),
    ("stderr", r"^tolvenka-edit: (one FILE only|extra operand '[^\n]*')\n", "tolvenka-edit: extra operand\n"),
    ("stdout", r"^Usage: .*", "(help)"),
    # tolvenka's reason line before its report
    ("stderr", r"^tolvenka: [^\n]*\n(?=\nABORT:- )", ""),
]


def macbytes(r):
    head = bytearray(r.choice([b" ", b"a", b"\t"]) * 100)
    for _ in range(r.randrange(4)):
        head[r.randrange(100)] = r.randrange(256)
    head[61] = r.choice([0, 1, 1, 2, r.randrange(256)])
    body = bytearray()
    for _ in range(r.choice([0, 5, 50, 400, 3000])):
        c = r.random()
        if c < 0.6:
            body.append(r.randrange(32, 127))
        elif c < 0.85:
            body += bytes([0, r.choice([59, 61, 62, 65, 66, 72, 80, 110, r.randrange(256)])])
        else:
            body.append(r.randrange(256))
    data = bytes(head[: r.choice([100, 100, 100, 99, 30])]) + bytes(body)
    return data if r.random() > 0.05 else data[:-1] + b"\0"


def ascbytes(r):
    mode = r.choice(["{AUTOCR}", "{NOCR}", "{X}", ""])
    out = ("T" * 61 + mode + "\r\n").encode() if r.random() > 0.1 else b""
    for _ in range(r.choice([0, 3, 30, 300, 2000])):
        c = r.random()
        if c < 0.5:
            out += bytes([r.randrange(32, 127)])
        elif c < 0.8:
            out += ("{" + r.choice(KEYS) + ("}" if r.random() > 0.05 else "")).encode()
        elif c < 0.9:
            out += r.choice([b"\r\n", b"\n", b"\\\r\n", b"\t"])
        else:
            out += bytes([r.randrange(256)])
    return out


class fifo:
    """A writer that feeds data to the first reader that opens path, and an
    end of file to any later one, until stopped."""

    def __init__(self, path, data):
        self.path, self.data, self.stop = path, data, False
        self.t = threading.Thread(target=self.run, daemon=True)
        self.t.start()

    def run(self):
        while not self.stop:
            try:
                fd = os.open(self.path, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:
                time.sleep(0.002)
                continue
            try:
                os.set_blocking(fd, True)
                os.write(fd, self.data)
            except OSError:
                pass
            os.close(fd)
            self.data = b""

    def end(self):
        self.stop = True
        self.t.join()


def files(r, d):
    """The case's folder: a few inputs of each kind; the names to pick from."""
    names = []
    for i in range(r.randrange(1, 4)):
        n = r.choice(["demo", "k", "a.b", "Up", "x%d" % i, "k\x1b]0;t\x07"])
        ext = r.choice([".mac", ".asc", ".MAC", "", ".txt"])
        data = macbytes(r) if r.random() < 0.5 else ascbytes(r)
        with open(os.path.join(d, n + ext), "wb") as f:
            f.write(data)
        names.append(n + ext)
        names.append(n)
    open(os.path.join(d, "empty.mac"), "wb").close()
    open(os.path.join(d, "empty.asc"), "wb").close()
    os.mkdir(os.path.join(d, "dir.mac"))
    with open(os.path.join(d, "big.mac"), "wb") as f:
        f.truncate(r.choice([65535, 65536, 70000]))
    os.mkfifo(os.path.join(d, "pipe.mac"))
    os.symlink("/dev/null", os.path.join(d, "null.mac"))
    os.symlink("/dev/zero", os.path.join(d, "zero.asc"))
    ro = os.path.join(d, "ro.mac")
    with open(ro, "wb") as f:
        f.write(macbytes(r))
    os.chmod(ro, 0o444)
    names += ["empty.mac", "empty.asc", "dir.mac", "big.mac", "pipe.mac", "null.mac", "zero.asc", "ro.mac",
              "missing.mac", "missing", "-", ""]
    return names


def argsfor(prog, r, names):
    pick = lambda: r.choice(names)
    if prog == "tolvenka":
        words = [r.choice(["M", "A", "m", "a", "X", ""]), pick()]
        words += r.sample(["-qkey", "-qkeys", "/x", pick(), "-q"], r.randrange(3))
        r.shuffle(words) if r.random() < 0.2 else None
        return [w for w in words if w]
    opts = {
        "tolvenka-check": ["-qkey", "--form=text", "--form=macro", "--form=asc", "--form", "--color",
                           "--color=never", "--color=always", "--color=auto", "--color=", "--colors", "-x", "--"],
        "tolvenka-cat": ["-qkey", "-r", "--diff", "-o", "-oout.mac", "-o out.asc", "-o ''", "-x", "--", "--diffs"],
        "tolvenka-edit": ["-qkey", "-x", "--", "-qkeys"],
    }[prog] + ["--help", "--version"] * (r.random() < 0.05)
    words = []
    # an editing session wants one FILE: most cases give it no more
    for _ in range(r.randrange(0, 4) if prog != "tolvenka-edit" or r.random() < 0.3 else 0):
        if r.random() < 0.5:
            o = r.choice(opts)
            words += ["" if w == "''" else w for w in o.split(" ")]
        else:
            words.append(pick())
    if prog != "tolvenka-check" or r.random() < 0.9:
        words.append(pick())
    return words


EDITOR = """#!/bin/sh
# the case's editor: what it does is the word in EDITMODE
case "$EDITMODE" in
keep) ;;
append) printf '{f1}more{CR}' >> "$1" ;;
bad) printf '{F1}{nosuch' >> "$1" ;;
fail) exit 3 ;;
kill) kill -9 $$ ;;
empty) : > "$1" ;;
esac
"""


def run(bin, prog, args, d, r_env, data):
    env = {"PATH": "/usr/bin:/bin", "HOME": d, "TMPDIR": os.path.join(d, "tmp"), "LC_ALL": "C",
           "VISUAL": os.path.join(d, "..", "editor.sh"), "EDITMODE": r_env, "TERM": "dumb"}
    feed = fifo(os.path.join(d, "pipe.mac"), data)
    try:
        p = subprocess.run([os.path.join(bin, prog)] + args, cwd=d, env=env, input=data,
                           capture_output=True, timeout=20)
        out, err, st = p.stdout, p.stderr, p.returncode
    except subprocess.TimeoutExpired as e:
        out, err, st = e.stdout or b"", e.stderr or b"", "timeout"
    feed.end()
    left = {}
    for root, dirs, fs in os.walk(d):
        for n in sorted(dirs + fs):
            p = os.path.join(root, n)
            rel = re.sub(r"tolvenka-edit\.\w{6}", "tolvenka-edit.XXXXXX", os.path.relpath(p, d))
            s = os.lstat(p)
            body = b""
            if stat.S_ISREG(s.st_mode) and s.st_size < 1 << 20:
                with open(p, "rb") as f:
                    body = f.read()
            left[rel] = (stat.S_IFMT(s.st_mode), stat.S_IMODE(s.st_mode), body)
    norm = lambda b: re.sub(rb"tolvenka-edit\.\w{6}", b"tolvenka-edit.XXXXXX", b)
    return {"stdout": norm(out), "stderr": norm(err), "status": st, "files": left}


def rewrite(res):
    res = dict(res)
    for key, pat, to in INTENDED:
        res[key] = re.sub(pat.encode(), to.encode(), res[key], flags=re.S)
    return res


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--old", required=True)
    ap.add_argument("--new", required=True)
    ap.add_argument("--count", type=int, default=1500)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--prog", action="append", choices=PROGS)
    ap.add_argument("--show", type=int, default=5, help="differences shown a program")
    a = ap.parse_args()
    base = tempfile.mkdtemp(prefix="samerun.")
    with open(os.path.join(base, "editor.sh"), "w") as f:
        f.write(EDITOR)
    os.chmod(os.path.join(base, "editor.sh"), 0o755)
    bad = 0
    for prog in a.prog or PROGS:
        same = intended = differ = 0
        for k in range(a.count):
            r = random.Random("%d/%s/%d" % (a.seed, prog, k))
            d = os.path.join(base, "case")
            got = []
            for bin in (a.old, a.new):
                r.seed("%d/%s/%d" % (a.seed, prog, k))
                os.mkdir(d)
                os.mkdir(os.path.join(d, "tmp"))
                names = files(r, d)
                args = argsfor(prog, r, names)
                mode = r.choice(["keep", "append", "bad", "fail", "kill", "empty"])
                data = macbytes(r) if r.random() < 0.5 else ascbytes(r)
                got.append(run(bin, prog, args, d, mode, data))
                shutil.rmtree(d, onerror=lambda *_: subprocess.run(["chmod", "-R", "u+rwx", d]))
                if os.path.exists(d):
                    shutil.rmtree(d)
            if got[0] == got[1]:
                same += 1
            elif rewrite(got[0]) == rewrite(got[1]):
                intended += 1
            else:
                differ += 1
                if differ <= a.show:
                    print("%s case %d: %r" % (prog, k, args))
                    for key in ("stdout", "stderr", "status", "files"):
                        if got[0][key] != got[1][key]:
                            o, n = got[0][key], got[1][key]
                            if key == "files":
                                o = {k: v for k, v in o.items() if n.get(k) != v}
                                n = {k: v for k, v in n.items() if got[0][key].get(k) != v}
                            print("  %s old: %.400r\n  %s new: %.400r" % (key, o, key, n))
        print("%-15s %5d cases: %5d identical, %4d differ as intended, %4d differ" % (prog, a.count, same, intended,
                                                                                    differ))
        bad += differ
    shutil.rmtree(base)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
