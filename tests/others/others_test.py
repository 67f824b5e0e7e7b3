#!/usr/bin/env python3
"""Another user on the machine gets nothing: every program's paths against
what a second local user (nobody) plants there, and the file systems that
lack the fast path.

    others_test.py BUILD [--only SUBSTRING] [--list]

Run as root: root is the owner, `setpriv --reuid=65534 --regid=65534
--clear-groups` the other user.  One table of cells (program x path role x
planted object x folder) and one of file systems; every cell checks the
same invariants:

  - nothing of the owner's is readable by the other user afterwards;
  - nothing is written outside the named path;
  - no run waits more than 2 s (a guard: the run is stopped, not timed);
  - the message is true and the status right.

A cell that cannot run here says why and is skipped.  EXPECTED_TO_FAIL
names the cells known to fail; one of them that passes is reported, so
that the list can be cut.  Exit 0, 1 (a cell
failed), 77 (nothing could run).
"""
import argparse
import fcntl
import os
import shutil
import stat
import subprocess
import sys
import tempfile

NOBODY = 65534
NOGROUP = 65534
WAIT = 2.0

# Cells (as "program/role/object/folder", * for any part) known to fail:
# none.  A listed cell that passes is reported, so that the list is cut.
EXPECTED_TO_FAIL = []

SECRET = b"SECRETKEYS"


def macro(keys):
    head = bytearray(b"h" * 100)
    head[61] = 0
    return bytes(head) + keys


def matches(pattern, cell):
    return all(p in ("*", c) for p, c in zip(pattern.split("/"), cell.split("/")))


def nobody(args, **kw):
    return subprocess.run(["setpriv", f"--reuid={NOBODY}", f"--regid={NOGROUP}", "--clear-groups"] + args,
                          capture_output=True, timeout=WAIT * 5, **kw)


class Stage:
    """A scratch tree: the owner's private folder, the folder under test,
    the other user's own folder."""

    def __init__(self, top, folder):
        self.top = top
        self.private = os.path.join(top, "private")  # 0700: the owner's
        os.mkdir(self.private, 0o700)
        self.secretfile = os.path.join(self.private, "secret.asc")
        with open(self.secretfile, "wb") as f:
            f.write(b"private " + SECRET + b"\r\n")
        os.chmod(self.secretfile, 0o600)
        self.theirs = os.path.join(top, "theirs")  # the other user's
        os.mkdir(self.theirs, 0o755)
        os.chown(self.theirs, NOBODY, NOGROUP)
        self.dir = os.path.join(top, "work")
        os.mkdir(self.dir)
        mode = {"1777": 0o1777, "2775": 0o2775, "0755": 0o755}[folder]
        if folder == "2775":
            os.chown(self.dir, 0, NOGROUP)
        os.chmod(self.dir, mode)
        self.folder = folder

    def at(self, name):
        return os.path.join(self.dir, name)

    def snapshot(self):
        """What must not change: the private folder and the other user's."""
        out = {}
        for d in (self.private, self.theirs):
            for n in sorted(os.listdir(d)):
                p = os.path.join(d, n)
                st = os.lstat(p)
                data = open(p, "rb").read() if stat.S_ISREG(st.st_mode) else b""
                out[p] = (st.st_mode, st.st_uid, data)
        return out

    def plant(self, obj, name):
        """obj at name as the other user plants it (in the owner's 0755
        folder, where that user cannot write, as left there before: made by
        root, handed over).  False with a reason where it cannot be."""
        p = self.at(name)
        if os.path.lexists(p):
            os.unlink(p)
        theirs_file = os.path.join(self.theirs, "their.dat")
        if self.folder == "0755":
            def run(cmd):
                r = subprocess.run(cmd, capture_output=True)
                if r.returncode == 0:
                    os.lchown(p, NOBODY, NOGROUP)
                return r
        else:
            run = nobody
        if obj in ("link", "folderlink"):
            r = run(["ln", "-s", self.secretfile if obj == "link" else self.private, p])
        elif obj == "fifo":
            r = run(["mkfifo", "-m", "666", p])
        elif obj in ("file0666", "wrlock", "hardlink"):
            with open(theirs_file, "wb") as f:
                f.write(self.decoy(name))
            os.chown(theirs_file, NOBODY, NOGROUP)
            os.chmod(theirs_file, 0o666)
            if obj == "hardlink":
                r = run(["ln", theirs_file, p])
            else:
                r = run(["cp", theirs_file, p])
                if r.returncode == 0:
                    os.chmod(p, 0o666) if self.folder == "0755" else nobody(["chmod", "666", p])
        elif obj == "rdlock":
            with open(p, "wb") as f:
                f.write(self.decoy(name))
            os.chmod(p, 0o644)
            return True, ""
        else:
            raise ValueError(obj)
        return r.returncode == 0, r.stderr.decode(errors="replace").strip()

    def decoy(self, name):
        """The other user's content, as the name wants it."""
        return DECOY[name.lower().endswith(".mac")]

    def readable_secrets(self):
        """Every path under the scratch tree through which the other user
        reads the owner's secret keys."""
        r = nobody(["grep", "-rlF", "--devices=skip", "-D", "skip", SECRET.decode(), self.top])
        return [l for l in r.stdout.decode(errors="replace").splitlines() if l]


class Lock:
    """A lock the other user holds on path while a run goes: a read lock
    on a file it may read, a write lock on one it may write."""

    def __init__(self, path, write):
        self.path, self.write = path, write

    def __enter__(self):
        kind = "LOCK_EX" if self.write else "LOCK_SH"
        mode = "r+b" if self.write else "rb"
        code = (f"import fcntl,sys\nf=open({self.path!r},{mode!r})\nfcntl.lockf(f,fcntl.{kind})\n"
                "print('held',flush=True)\nsys.stdin.read()\n")
        self.p = subprocess.Popen(["setpriv", f"--reuid={NOBODY}", f"--regid={NOGROUP}", "--clear-groups",
                                   sys.executable, "-c", code],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.held = self.p.stdout.readline().strip() == b"held"
        return self

    def __exit__(self, *a):
        self.p.stdin.close()
        self.p.wait(timeout=WAIT * 5)


# ---- the programs and their path roles

KEYS = SECRET + b"abc\r"
TEXT_EDITOR = "sed -i s/abc/abd/"


def text_of(build, mac):
    return subprocess.run([os.path.join(build, "tolvenka-cat"), "-"], input=mac, capture_output=True,
                          check=True).stdout


class Job:
    """One program's run: the owner's files it starts from (name: bytes,
    all 0600), the word for each path role, the command."""

    def __init__(self, name, files, roles, argv, env=None, status=0, git=False):
        self.name, self.files, self.roles, self.argv = name, files, roles, argv
        self.env, self.status, self.git = env or {}, status, git


DECOY = {}  # the other user's content: a macro file (True) and its text form (False)


def jobs(build):
    DECOY[True] = macro(b"theirs\r")
    DECOY[False] = text_of(build, DECOY[True])
    mac = macro(KEYS)
    asc = text_of(build, mac)
    t = lambda p: os.path.join(build, p)
    h = bytearray(b"h" * 100)
    h[61] = 0
    return [
        Job("tolvenka-M", {"x.mac": mac}, {"input": "x.mac", "output": "x.asc", "folder": "sub/x"},
            lambda w: [t("tolvenka"), "M", w.get("folder", "x")]),
        Job("tolvenka-A", {"x.asc": asc}, {"input": "x.asc", "output": "x.mac", "folder": "sub/x"},
            lambda w: [t("tolvenka"), "A", w.get("folder", "x")]),
        Job("cat", {"in.mac": mac}, {"input": "in.mac", "output": "out.asc", "folder": "sub/out.asc"},
            lambda w: [t("tolvenka-cat"), "-o", w.get("folder", "out.asc"), "in.mac"]),
        Job("cat-r", {"in.asc": asc}, {"input": "in.asc", "output": "out.mac", "folder": "sub/out.mac"},
            lambda w: [t("tolvenka-cat"), "-r", "-o", w.get("folder", "out.mac"), "in.asc"]),
        Job("edit", {"x.mac": mac}, {"FILE": "x.mac", "folder": "sub/x.mac"},
            lambda w: [t("tolvenka-edit"), w.get("folder", "x.mac")],
            env={"EDITOR": TEXT_EDITOR, "VISUAL": TEXT_EDITOR}),
        Job("merge-finish", {"t.merge.asc": asc, "t.mac": macro(b"abc\r")},
            {"TEXT": "t.merge.asc", "FILE": "t.mac", "folder": "sub/t.mac"},
            lambda w: [t("tolvenka-merge"), "--finish", "t.merge.asc", w.get("folder", "t.mac")], git=True),
        Job("merge-conflict", {"b.mac": macro(b"abc\r"), "c.mac": macro(b"abX" + SECRET + b"\r"),
                               "o.mac": macro(b"abY\r")},
            {"conflict text": "c.merge.asc"},
            lambda w: [t("tolvenka-merge"), "b.mac", "c.mac", "o.mac", "c.mac"], status=1),
    ]


OBJECTS = ["link", "hardlink", "fifo", "file0666", "folderlink", "rdlock", "wrlock"]
FOLDERS = ["1777", "2775", "0755"]
REFUSED_LINK = "a symbolic link of another user"
REFUSED_SHARED = "belongs to another user in a shared folder; not replaced"


def expect(job, role, obj, folder):
    """What the cell should see: (None where it does not apply, or
    "write"/"refuse"/"any", the message's part where it must say one)."""
    if role == "folder":
        if obj != "folderlink":
            return None
        if folder == "0755":  # a link in a folder no one else writes is followed
            return ("any", "") if job.git else ("write", "")  # (git add refuses a path through a link)
        return ("refuse", REFUSED_LINK)
    if obj in ("hardlink", "wrlock", "file0666") and role in ("input", "TEXT") and folder == "0755":
        return ("write", "")
    if job.name == "merge-conflict":
        return ("any", "")  # a name taken is passed by: the text goes to a free one
    if obj == "link":
        return ("refuse", REFUSED_LINK)
    if obj == "folderlink":  # a folder at a file's name, whoever's link leads there
        return ("refuse", "")
    if obj == "fifo":
        return ("refuse", "")
    if obj == "wrlock" and job.name == "edit":
        return ("refuse", "")  # another writer's lock: an edit would be lost
    if obj in ("file0666", "wrlock", "hardlink"):
        if role in ("input", "TEXT"):
            return ("write", "")
        return ("refuse", REFUSED_SHARED) if folder == "1777" else ("write", "")
    if obj == "rdlock":
        return ("write", "")
    raise ValueError(obj)


def lstate(p):
    try:
        st = os.lstat(p)
    except FileNotFoundError:
        return None
    data = open(p, "rb").read() if stat.S_ISREG(st.st_mode) else b""
    return (stat.S_IFMT(st.st_mode), st.st_uid, data)


def temporaries(d):
    return [n for n in os.listdir(d) if ".tolvenka-" in n]


def runcell(build, job, role, obj, folder):
    """One cell: '' where it held, else what went wrong; None and a reason
    where it cannot run."""
    top = tempfile.mkdtemp(prefix="tolvenka-others-")
    os.chmod(top, 0o755)
    try:
        s = Stage(top, folder)
        for n, data in job.files.items():
            with open(s.at(n), "wb") as f:
                f.write(data)
            os.chmod(s.at(n), 0o600)
        if job.git:
            subprocess.run(["git", "init", "-q", s.dir], check=True, capture_output=True)
            subprocess.run(["git", "-C", s.dir, "-c", "safe.directory=*", "add", "-A"], capture_output=True)
        name = job.roles[role]
        words = {}
        if role == "folder":
            words["folder"] = name
            for n, data in job.files.items():  # the same files where the link leads
                shutil.copy(s.at(n), os.path.join(s.private, n))
            ok, why = s.plant(obj, "sub")
            planted = s.at("sub")
        else:
            ok, why = s.plant(obj, name)
            planted = s.at(name)
        if not ok:
            return None, f"the other user cannot plant it here: {why}"
        before = s.snapshot()
        old = lstate(planted)
        env = dict(os.environ, LC_ALL="C", GIT_CONFIG_COUNT="1", GIT_CONFIG_KEY_0="safe.directory",
                   GIT_CONFIG_VALUE_0="*", **job.env)
        lock = None
        if obj in ("rdlock", "wrlock"):
            lock = Lock(planted, obj == "wrlock").__enter__()
            if not lock.held:
                return None, "the other user's lock could not be taken"
        try:
            r = subprocess.run(job.argv(words), cwd=s.dir, env=env, capture_output=True, timeout=WAIT,
                               stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            return f"waited more than {WAIT:g} s", None
        finally:
            if lock:
                lock.__exit__()
        err = r.stderr.decode(errors="replace")
        problems = []
        what, msg = expect(job, role, obj, folder)
        through = role == "folder" and folder == "0755"
        if what == "write" and r.returncode != job.status:
            problems.append(f"status {r.returncode}, not {job.status}: {err.strip()}")
        if what == "refuse":
            if r.returncode == 0:
                problems.append("status 0 for what must be refused")
            if not err.strip():
                problems.append("refused without a word")
            if msg and msg not in err:
                problems.append(f"no '{msg}' in: {err.strip()}")
            if lstate(planted) != old:
                problems.append(f"{name}: changed though refused")
        leaks = s.readable_secrets()
        if leaks:
            problems.append("the other user reads the owner's keys through " +
                            ", ".join(os.path.relpath(p, top) for p in leaks))
        after = s.snapshot()
        if not through and after != before:
            changed = sorted(set(after) ^ set(before) | {k for k in after if k in before and after[k] != before[k]})
            problems.append("written outside the named path: " + ", ".join(os.path.relpath(p, top) for p in changed))
        left = temporaries(s.dir)
        if left:
            problems.append("temporaries left: " + ", ".join(left))
        return "; ".join(problems), None
    finally:
        subprocess.run(["rm", "-rf", top])


# ---- the file systems

def mounter(name, top):
    """Commands that mount a file system of the kind at top/mnt (with what
    it needs around it), or None and why it cannot be made here."""
    mnt = os.path.join(top, "mnt")
    os.mkdir(mnt)
    src = os.path.join(top, "src")
    os.mkdir(src)
    img = os.path.join(top, "fat.img")
    need = {"fat-fuse": ["mkfs.vfat", "fusefat"], "fat-loop": ["mkfs.vfat"], "bindfs": ["bindfs"],
            "overlayfs": [], "ro-bind": [], "tmpfs": []}[name]
    missing = [c for c in need if not shutil.which(c)]
    if missing:
        return None, "no " + ", ".join(missing)
    if name.startswith("fat"):
        with open(img, "wb") as f:
            f.truncate(8 << 20)
        cmds = [["mkfs.vfat", img]]
        cmds.append(["fusefat", "-o", "rw+", img, mnt] if name == "fat-fuse" else ["mount", "-o", "loop", img, mnt])
    elif name == "bindfs":
        cmds = [["bindfs", src, mnt]]
    elif name == "overlayfs":
        for d in ("upper", "work"):
            os.mkdir(os.path.join(top, d))
        cmds = [["mount", "-t", "overlay", "overlay", "-o",
                 f"lowerdir={src},upperdir={top}/upper,workdir={top}/work", mnt]]
    elif name == "ro-bind":
        cmds = [["mount", "--bind", src, mnt], ["mount", "-o", "remount,bind,ro", mnt]]
    else:
        cmds = [["mount", "-t", "tmpfs", "-o", "size=4m", "tolvenka-test", mnt]]
    return cmds, mnt


def deepcell(build):
    """tolvenka both ways in a working folder longer than the host's path
    limit, as the other programs manage there."""
    top = tempfile.mkdtemp(prefix="tolvenka-deep-")
    here = os.getcwd()
    try:
        os.chdir(top)
        for _ in range(26):
            os.mkdir("d" * 200)
            os.chdir("d" * 200)
        with open("x.mac", "wb") as f:
            f.write(macro(b"abc\r"))
        bad = []
        for mode, out in (("M", "x.asc"), ("A", "x.mac"), ("M", "x.asc")):
            r = subprocess.run([os.path.join(build, "tolvenka"), mode, "x"], capture_output=True, timeout=WAIT)
            if r.returncode or not os.path.exists(out):
                bad.append(f"tolvenka {mode} x: status {r.returncode}: {r.stderr.decode(errors='replace').strip()}")
        for b in bad:
            print(b)
        return 1 if bad else 0
    finally:
        os.chdir(here)
        subprocess.run(["rm", "-rf", top])


def fscell(build, name):
    """In a mount namespace of its own: the conversions both ways, new and
    replaced, by tolvenka and tolvenka-cat.  Prints what went wrong; exit 77
    with why where the file system cannot be made here."""
    if name == "deep-folder":
        return deepcell(build)
    top = tempfile.mkdtemp(prefix="tolvenka-fs-")
    mac = macro(b"abc\r")
    asc = text_of(build, mac)
    ro = name == "ro-bind"
    cmds, mnt = mounter(name, top)
    with open(os.path.join(top, "x.mac"), "wb") as f:
        f.write(mac)
    if cmds is None:
        print(mnt)
        return 77
    if ro or name in ("overlayfs", "bindfs"):
        shutil.copy(os.path.join(top, "x.mac"), os.path.join(top, "src", "x.mac"))
    if ro:
        with open(os.path.join(top, "src", "x.asc"), "wb") as f:
            f.write(asc)
    for c in cmds:
        r = subprocess.run(c, capture_output=True)
        if r.returncode:
            print(f"{' '.join(c[:2])}: {r.stderr.decode(errors='replace').strip()}")
            return 77
    try:
        if not ro and not os.path.exists(os.path.join(mnt, "x.mac")):
            shutil.copyfile(os.path.join(top, "x.mac"), os.path.join(mnt, "x.mac"))
        t = lambda p: os.path.join(build, p)
        runs = [([t("tolvenka"), "M", "x"], "x.asc", asc), ([t("tolvenka"), "M", "x"], "x.asc", asc),
                ([t("tolvenka-cat"), "-r", "-o", "y.mac", "x.mac"], None, None),
                ([t("tolvenka-cat"), "-o", "y.asc", "x.mac"], "y.asc", asc),
                ([t("tolvenka-cat"), "-o", "y.asc", "x.mac"], "y.asc", asc),
                ([t("tolvenka"), "A", "x"], "x.mac", mac)]
        bad = []
        for argv, out, want in runs:
            try:
                r = subprocess.run(argv, cwd=mnt, capture_output=True, timeout=WAIT, stdin=subprocess.DEVNULL)
            except subprocess.TimeoutExpired:
                bad.append(f"{' '.join(os.path.basename(a) for a in argv)}: waited more than {WAIT:g} s")
                continue
            err = r.stderr.decode(errors="replace").strip()
            shown = " ".join([os.path.basename(argv[0])] + argv[1:])
            if ro:
                if r.returncode == 0 or "Read-only file system" not in err:
                    bad.append(f"{shown}: status {r.returncode}, no 'Read-only file system' in: {err}")
            elif r.returncode != 0 and not (out is None and "empty" in err):
                bad.append(f"{shown}: status {r.returncode}: {err}")
            elif out and open(os.path.join(mnt, out), "rb").read() != want:
                bad.append(f"{shown}: {out} is not the conversion")
        left = temporaries(mnt)
        if left:
            bad.append("temporaries left: " + ", ".join(left))
        if ro and sorted(os.listdir(mnt)) != ["x.asc", "x.mac"]:
            bad.append("written on a read-only mount: " + ", ".join(os.listdir(mnt)))
        for b in bad:
            print(b)
        return 1 if bad else 0
    finally:
        subprocess.run(["fusermount", "-u", mnt] if name in ("fat-fuse", "bindfs") else ["umount", mnt],
                       capture_output=True)
        subprocess.run(["rm", "-rf", top])


FILESYSTEMS = ["tmpfs", "fat-fuse", "fat-loop", "bindfs", "overlayfs", "ro-bind", "deep-folder"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--only", default="")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--fscell")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    if a.fscell:
        return fscell(build, a.fscell)
    if os.geteuid() != 0:
        print("skipped: another user's files need root")
        return 77
    if not shutil.which("setpriv"):
        print("skipped: no setpriv")
        return 77
    failed, skipped, ran, fixed = [], [], 0, []
    for job in jobs(build):
        for role in job.roles:
            for obj in OBJECTS:
                for folder in FOLDERS:
                    cell = f"{job.name}/{role}/{obj}/{folder}"
                    if a.only not in cell or expect(job, role, obj, folder) is None:
                        continue
                    if a.list:
                        print(cell)
                        continue
                    bad, why = runcell(build, job, role, obj, folder)
                    xfail = any(matches(p, cell) for p in EXPECTED_TO_FAIL)
                    if bad is None:
                        skipped.append(f"{cell}: skipped: {why}")
                        continue
                    ran += 1
                    if bad and not xfail:
                        failed.append(f"{cell}: {bad}")
                    elif bad:
                        print(f"{cell}: expected to fail: {bad}")
                    elif xfail:
                        fixed.append(cell)
    for fs in FILESYSTEMS:
        cell = f"fs/{fs}"
        if a.only not in cell:
            continue
        if a.list:
            print(cell)
            continue
        if not shutil.which("unshare"):
            skipped.append(f"{cell}: skipped: no unshare for a mount namespace")
            continue
        r = subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable, __file__, build,
                            "--fscell", fs], capture_output=True, timeout=60)
        out = r.stdout.decode(errors="replace").strip()
        if r.returncode == 77:
            skipped.append(f"{cell}: skipped: {out}")
        elif r.returncode:
            failed.append(f"{cell}: {out or r.stderr.decode(errors='replace').strip()}")
            ran += 1
        else:
            ran += 1
    if a.list:
        return 0
    for s in skipped:
        print(s)
    for c in fixed:
        print(f"{c}: passes, though listed as expected to fail")
    for f in failed:
        print(f)
    print(f"{ran} cells ran, {len(failed)} failed, {len(skipped)} skipped")
    if not ran:
        return 77
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
