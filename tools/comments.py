#!/usr/bin/env python3
"""Comment blocks of the product code: runs of whole-line // comments, in
words.  Prints their count, median and how many pass 40 words; with -l the
long ones, longest first.

    python3 tools/comments.py [-l] [REV]   (REV: read the files at a commit)
"""
import statistics
import subprocess
import sys

DIRS = ["rt", "platform", "dos", "host", "fake", "scrnio", "diskio", "convert", "check", "programs", "editor"]


def files(rev):
    out = subprocess.run(["git", "ls-files", "--with-tree", rev, "--"] + DIRS if rev else ["git", "ls-files", "--"] + DIRS,
                         capture_output=True, text=True, check=True).stdout.split()
    return [f for f in out if f.endswith((".cpp", ".h")) and "/tests/" not in f]


def text(rev, f):
    if rev:
        return subprocess.run(["git", "show", "%s:%s" % (rev, f)], capture_output=True, text=True).stdout
    return open(f, encoding="utf-8").read()


def blocks(src):
    run, start = [], 0
    for n, line in enumerate(src.split("\n") + [""], 1):
        s = line.strip()
        if s.startswith("//"):
            if not run:
                start = n
            run.append(s[2:])
        elif run:
            yield start, len(" ".join(run).split())
            run = []


def main():
    args = [a for a in sys.argv[1:] if a != "-l"]
    rev = args[0] if args else None
    all = []
    for f in files(rev):
        if rev and subprocess.run(["git", "cat-file", "-e", "%s:%s" % (rev, f)]).returncode:
            continue
        all += [(w, f, n) for n, w in blocks(text(rev, f))]
    words = [w for w, _, _ in all]
    print("%d blocks, median %g words, %d over 40" % (len(words), statistics.median(words), sum(w > 40 for w in words)))
    if "-l" in sys.argv:
        for w, f, n in sorted(all, reverse=True):
            if w > 40:
                print("%4d %s:%d" % (w, f, n))


if __name__ == "__main__":
    main()
