#!/usr/bin/env python3
"""Writes examples/demo.mac, a small macro file, and examples/demo.asc, its
text form as tolvenka M writes it.  The text form is worked out here on its
own, from the rules of the format, so that the program's output can be
checked against it.

    python3 examples/makedemo.py [outdir]
"""
import os
import sys

CTL = ("C0-error Ctrl-A Ctrl-B Ctrl-C Ctrl-D Ctrl-E Ctrl-F BEL BS TAB LF HOME FF CR "
       "Ctrl-N Ctrl-O Ctrl-P Ctrl-Q Ctrl-R Ctrl-S Ctrl-T Ctrl-U Ctrl-V Ctrl-W "
       "Ctrl-X Ctrl-Y Ctrl-Z Esc CE-28 Ctrl-] Ctrl-^ Ctrl--").split()
# the extended-key names this file uses, by scan code
EXT = {59: "f1", 61: "f3", 62: "f4", 66: "f8", 72: "UA", 80: "DA", 81: "<PgDn>",
       110: "Alt-f7", 115: "Ctrl-Left", 132: "Ctrl-<PgUp>", 32: "Alt-D"}
F3, F4, F8, ALTF7 = 61, 62, 66, 110


def ext(code):
    return bytes([0, code])


def header():
    h = bytearray(b" " * 100)   # blank padded, so the file comes back byte for byte
    h[0:24] = b"Tolvenka demo macro file"
    h[30:35] = b"v 1.0"
    h[61] = 1          # AUTOCR
    return bytes(h)


def keys():
    k = bytearray()
    k += b"Hello, world!" + b"\r"
    k += b"\t{braces} and a \\ backslash" + bytes([27])
    k += ext(59) + ext(72) + ext(72) + ext(80) + ext(81) + ext(115) + ext(132)
    k += bytes([200, 255]) + b" " * 3
    # a host command: Alt-f7, f3 with two arguments, f4 with one, f8
    k += ext(ALTF7) + b"save" + ext(F3) + bytes([0, 66]) + ext(F4) + bytes([27])
    k += b" to disk" + ext(F8)
    # outside a command f3 takes no arguments
    k += ext(F3) + bytes([5])
    k += b"The quick brown fox jumps over the lazy dog, then types a blank:"
    k += b"     "
    k += ext(32) + b"done" + bytes([13, 26])
    return bytes(k)


def text_form(mac):
    """The text form of mac, as the format lays it down."""
    out = []
    line = 0
    incommand, numleft, hexnext = False, 0, False

    def item(s, last):
        nonlocal line
        out.append(s)
        line += len(s)
        if line >= 69:
            out.append(("\\\\" if last == 32 else "") + "\r\n")
            line = 0

    p = 0
    while p < len(mac):
        c = mac[p]
        p += 1
        if p <= 100:
            if p - 1 == 61 and c in (0, 1):
                item("{" + ("MANUALCR", "AUTOCR")[c] + "}", c)
            else:
                item(chr(c) if c else " ", c)
        elif c == 0 and numleft == 0:
            s = mac[p]
            p += 1
            item("{" + EXT[s] + "}", s)
            if s == ALTF7:
                incommand = True
            if s == F8:
                incommand = False
            if incommand and s == F3:
                numleft = 2
            if incommand and s == F4:
                numleft, hexnext = 1, True
        elif 32 <= c <= 127 and numleft == 0:
            item(chr(c), c)
        elif c >= 128 or numleft:
            item("{0x%X}" % c if hexnext else "{%03d}" % c, c)
            hexnext = False
            numleft = max(numleft - 1, 0)
        else:
            item("{" + CTL[c] + "}", c)
    return "".join(out).encode("latin-1")


def main():
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    mac = header() + keys()
    with open(os.path.join(outdir, "demo.mac"), "wb") as f:
        f.write(mac)
    with open(os.path.join(outdir, "demo.asc"), "wb") as f:
        f.write(text_form(mac))


if __name__ == "__main__":
    main()
