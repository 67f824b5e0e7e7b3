#!/usr/bin/env python3
"""Writes the committed seed corpus of the fuzz targets (fuzz/corpus/<target>/).

Small hand-made inputs that reach each part of the code: the header and its
mode byte, every kind of key, host commands with their argument bytes, line
breaks with and without the continuation marker, the reader's odd tokens,
paths of every shape and command lines for the driver.  Run it again after
changing it; the files it writes are committed.
"""
import os
import sys

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def header(mode=0, fill=b" "):
    h = bytearray(fill * 100)
    h[0:12] = b"DEMO MACRO  "
    h[61] = mode
    return bytes(h)


def ext(s):
    return bytes([0, s])


hostcmd = ext(110) + b"dir" + ext(61) + bytes([5, 10]) + ext(62) + bytes([27]) + ext(66)
qhostcmd = ext(65) + b"ls" + ext(61) + bytes([0, 61]) + ext(62) + bytes([0]) + ext(66)

macros = {
    "empty": b"",
    "short-header": b"fifty bytes of header and nothing else, honestly!!",
    "zero-header-autocr": bytes(61) + b"\x01" + bytes(38),
    "mode-2": header(2),
    "hi-cr-f1": header(0) + b"Hi\r" + ext(59),
    "host-command": header(1) + hostcmd + b"done\r",
    "qkey-command": header(0) + qhostcmd + ext(110) + b"x" + ext(66),
    "f3-outside": header(0) + ext(61) + bytes([5]) + ext(62) + bytes([27]),
    "high-bytes": header(0) + bytes(range(120, 256)),
    "controls": header(0) + bytes(range(1, 32)) + b"\x7f",
    "every-scan-code": header(1) + b"".join(ext(s) for s in range(0, 256)),
    "lone-zero-end": header(0) + b"abc\x00",
    "spaces-at-breaks": header(0) + b" " * 300 + b"x" + ext(32) * 20 + bytes([0x80]) * 30,
    "braces-backslashes": header(0, b"{") + b"{}\\\\\\ {x}" + ext(59) + b"\\",
    "header-raw-controls": bytes([13, 10, 9, 26, 0, 123, 125, 92, 92, 200] * 10) + b"k",
    "mixed": header(1) + (b"The quick brown fox\r" + ext(72) + ext(80) + b"\x1b" + hostcmd
                          + bytes([130, 250]) + b"\t" + ext(132) + ext(15)) * 12,
}

texts = {
    "empty": b"",
    "ctrlz-only": b"\x1a\x1a\x1a",
    "ctrlz-inside": b"a\x1ab\x1a",
    "tabs": b"\tx\ty\r\n\t\tz" + b"a" * 8 + b"\t|",
    "header-tokens": b" " * 61 + b"{AUTOCR}" + b" " * 30 + b"\r\n" + b"{Ctrl-A}" * 3,
    "manualcr": b" " * 61 + b"{MANUALCR}" + b" " * 30 + b"\r\n",
    "header-key-token": b"abcdefghij{Ctrl-A}",
    "named-keys": b" " * 100 + b"{CR}{TAB}{Esc}{Ctrl--}{f1}{Ctrl-<PgUp>}{E-26}{Alt-f7}{f8}{UA}{<Del>}",
    "numbers": b" " * 100 + b"{065}{65}{ 65}{1234}{300}{256}{-1}{-123}{000}{0}{0x0}{0x00}",
    "hex": b" " * 100 + b"{0x1B}{0x1b}{0x100}{0X1B}{0x}{0xFF}{0xg}",
    "unresolved": b" " * 100 + b"{C0-error}{0-error}{}{nope}{Ctrl-a}{ f1}",
    "open-brace-end": b" " * 100 + b"abc{",
    "open-brace-rest": b" " * 100 + b"abc{Ctrl-A and more\r\n",
    "continuations": b" " * 100 + b"a\\\\\r\nb\\\\\r\n\\\\\r\nc\\\\\nd\\",
    "marker-at-end": b" " * 100 + b"xyz\\\\\r",
    "cr-lf-anywhere": b"ab\r\ncd\n\r" * 20 + b"{CR}\r\n{LF}",
    "high-bytes": bytes(range(128, 256)) + b" " * 10 + b"{200}",
    "long-line": b" " * 61 + b"{AUTOCR}" + b"x" * 31 + b"\r\n" + (b"abcdefg {f1}" * 6 + b"\\\\\r\n") * 20,
}

paths = {
    "full": b"C:\\MACROS\\TEST.MAC",
    "root": b"\\TEST.MAC",
    "drive-root": b"C:\\TEST.MAC",
    "drive-only": b"C:TEST",
    "bare": b"TEST.MAC",
    "other-drive": b"B:TEST.MAC",
    "slashes": b"macros/sub/demo.asc",
    "dots": b"..\\macros\\report.mac",
    "many-dots": b"a.b.c.d",
    "long-parts": b"C:\\averyverylongdirectoryname\\averylongname.extension",
    "long-path": b"\\" + b"dir\\" * 30 + b"NAME.EXT",
    "blank": b"C:\\MACROS\\TE ST.MAC",
    "wild": b"*.MAC",
    "printer": b"PRNLIST.ASC",
    "empty": b"",
    "colon-only": b":",
}

# The driver's input: the command tail on the first line, then the bytes of
# every file the fake drive holds for the run (see fuzz/targets/driver.cpp).
demo = header(1) + b"Hello\r" + hostcmd + ext(59)
demotext = b" " * 61 + b"{AUTOCR}" + b" " * 38 + b"\r\nHello{CR}{Alt-f7}dir{f3}{005}{010}{f8}"
driver = {
    "m-demo": b"M demo\n" + demo,
    "a-demo": b"A demo\n" + demotext,
    "mtoa-ext": b"mtoa demo.xyz\n" + demo,
    "atom": b"atom DEMO\n" + demotext,
    "qkey": b"-qkey M demo\n" + header(0) + qhostcmd,
    "qkey-only": b"-qkey\n",
    "qkey-mode": b"-qkey M\n",
    "upper-qkey": b"-QKEY M demo\n",
    "qkey-last": b"M demo -qkey\n" + demo,
    "bad-mode": b"x demo\n" + demo,
    "none": b"\n",
    "missing": b"M nothere\n",
    "empty-file": b"M demo\n",
    "subdir": b"M macros\\demo\n" + demo,
    "dot-word": b"M .mac\n" + demo,
    "long-word": b"M " + b"d" * 70 + b"\n" + demo,
    "too-long": b"M " + b"x" * 300 + b"\n",
    "printer": b"M prn\n" + demo,
    "tabs-and-blanks": b" \t M\t\tdemo  extra words\n" + demo,
    "a-toolong-output": b"A demo\n" + b"{Ctrl-<PgUp>}" * 1200,
    "printer-paper-out": b"#\x10\x02M prn\n" + demo,
    "disk-full": b"#\x01\x10M demo\n" + demo,
    "close-fails": b"#\x02\x00A demo\n" + demotext,
    "cwd-fails": b"#\x04\x00M macros\\demo\n" + demo,
    "chdir-fails": b"#\x08\x00M macros\\demo\n" + demo,
}


def write(target, items):
    d = os.path.join(root, target)
    os.makedirs(d, exist_ok=True)
    for name, data in items.items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)


# the project's example, as the program writes and reads it
examples = os.path.join(os.path.dirname(root), "..", "examples")
with open(os.path.join(examples, "demo.mac"), "rb") as f:
    macros["demo"] = f.read()
with open(os.path.join(examples, "demo.asc"), "rb") as f:
    texts["demo"] = f.read()

# a dictionary of the key tokens for the text-reading targets, from the
# program's own tables (libFuzzer's format: one quoted entry a line, with \\
# and \xNN escapes)
import re
with open(os.path.join(os.path.dirname(root), "..", "convert", "keynames.h")) as f:
    names = [n for n in re.findall(r'"([^"]+)"', f.read()) if not n.endswith(".h")]
with open(os.path.join(os.path.dirname(root), "keys.dict"), "w") as f:
    for n in names + ["0x"]:
        f.write('"{%s}"\n' % n)
    f.write('"\\\\\\\\\\x0D\\x0A"\n')  # a continuation marker

write("mactoascii", macros)
write("roundtrip", macros)
write("asciitomac", texts)
write("paths", paths)
write("driver", driver)
# the checker reads any bytes both ways: the texts, the macros, and texts
# as hand edits leave them (a tab, a line break or a token in the header
# zone, a line missing, names as people type them)
line1 = b" " * 61 + b"{AUTOCR}\r\n"
line2 = b" " * 38
check = {"text-" + k: v for k, v in texts.items()}
check.update({"mac-" + k: v for k, v in macros.items()})
check.update({
    "tab-in-line1": b" " * 20 + b"\t" + b" " * 40 + b"{AUTOCR}\r\n" + line2 + b"Hi{CR}",
    "tab-in-line2": line1 + b" " * 10 + b"\t" + b" " * 27 + b"Hi{CR}",
    "tab-in-keys": line1 + line2 + b"Hi\t{CR}\tthere",
    "break-in-line2": line1 + b" " * 10 + b"\r\n" + b" " * 28 + b"Hi",
    "line2-missing": line1 + b"Hi{CR}{f1}{Esc}",
    "line1-missing": line2 + b"Hi{CR}",
    "token-in-zone": line1 + b" " * 20 + b"{CR}" + b" " * 14 + b"Hi",
    "names-typed": line1 + line2 + b"{AltF7}{^A}{^[}{^I}{^M}{ctrl-a}{Ctrl-A{<PgDn>}{ALT-F7}",
})
write("check", check)
print("seeds written to", root, file=sys.stderr)
