#!/usr/bin/env python3
"""Wall time of `tolvenka A` on a text form with many unresolved tokens, at
a pseudo-terminal (as at an ordinary terminal: each tone is a bell, which
has no length to wait out), for 250 and 1,000 tokens.

    bench/tones.py [--bin build-release/tolvenka] [--runs 11]
"""
import argparse
import os
import pty
import statistics
import subprocess
import sys
import tempfile
import time

GOAL_SECONDS_250 = 0.5


def atpty(binary, cwd):
    """Runs binary A demo with a fresh pty as controlling terminal and output."""
    master, slave = pty.openpty()
    start = time.perf_counter()
    p = subprocess.Popen([binary, "A", "demo"], cwd=cwd, stdin=subprocess.DEVNULL,
                         stdout=slave, stderr=slave, start_new_session=True,
                         env=dict(os.environ, TERM="xterm"),
                         preexec_fn=lambda: os.close(os.open(os.ttyname(1), os.O_RDWR)))
    os.close(slave)
    while True:
        try:
            if not os.read(master, 65536):
                break
        except OSError:
            break
    p.wait()
    took = time.perf_counter() - start
    os.close(master)
    if p.returncode != 0:
        sys.exit(f"tolvenka A ended with {p.returncode}")
    return took


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default="build-release/tolvenka")
    ap.add_argument("--runs", type=int, default=11)
    a = ap.parse_args()
    binary = os.path.abspath(a.bin)
    with tempfile.TemporaryDirectory() as d:
        header = bytearray(b"H" * 100)
        header[61] = 0
        with open(os.path.join(d, "demo.mac"), "wb") as f:
            f.write(bytes(header))
        subprocess.run([binary, "M", "demo"], cwd=d, check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(d, "demo.asc"), "rb") as f:
            text = f.read()
        for n in (250, 1000):
            with open(os.path.join(d, "demo.asc"), "wb") as f:
                f.write(text + b"{braces}" * n)
            t = statistics.median(atpty(binary, d) for _ in range(a.runs))
            goal = f" (goal under {GOAL_SECONDS_250} s)" if n == 250 else ""
            print(f"{n:5d} unresolved tokens at a terminal: {t * 1000:.1f} ms{goal}")


if __name__ == "__main__":
    main()
