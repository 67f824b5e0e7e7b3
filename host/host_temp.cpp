// Temporaries and locks.  An unnamed temporary (O_TMPFILE) needs nothing
// at a signal: the kernel drops it with the last descriptor.  A named one
// is in the registry before it exists, so that no signal can leave it.
#include "host_temp.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dosfile.h"
#include "host.h"

namespace tolvenka {

namespace host {

namespace {

// ---- the registry: a fixed table the exit and signal path can walk

struct entry {
    char* volatile path;
    pid_t owner;  // a forked child's quit leaves its parent's alone
    bool dir;
    volatile std::sig_atomic_t kept;
};
constexpr int maxtmp = 64;
entry tab[maxtmp];

pid_t mypid;
pid_t pidnow()
{
    if (!mypid) {
        static const bool forget = pthread_atfork(nullptr, nullptr, [] { mypid = 0; }) == 0;
        (void)forget;
        mypid = ::getpid();
    }
    return mypid;
}

// files first, then their folders
void clean()
{
    pid_t me = ::getpid();
    for (bool dirs : {false, true})
        for (int i = maxtmp; i-- > 0;) {
            entry& e = tab[i];
            if (e.path && e.dir == dirs && e.owner == me && !e.kept)
                (void)(dirs ? ::rmdir(e.path) : ::unlink(e.path));
        }
}

int enlist(const std::string& path, bool dir)
{
    onquit(clean);
    for (int i = 0; i < maxtmp; i++)
        if (!tab[i].path) {
            char* p = ::strdup(path.c_str());
            if (!p)
                return -1;
            tab[i].owner = pidnow();
            tab[i].dir = dir;
            tab[i].kept = 0;
            tab[i].path = p;
            return i;
        }
    errno = EMFILE;
    return -1;
}

void delist(int& i)
{
    if (i < 0)
        return;
    char* p = tab[i].path;
    tab[i].path = nullptr;
    std::free(p);
    i = -1;
}

constexpr char mark[] = ".tolvenka-";
constexpr size_t namemax = NAME_MAX;

std::string baseof(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// dir/HEAD+STEM+TAIL+RANDOM, STEM cut to fit NAME_MAX, retried with fresh randomness (the run's one
// getrandom) while make(path) finds the name taken; make answers a descriptor or 0, else -1 and errno.
template <class Make>
int named(std::string& path, const std::string& dir, std::string_view head, std::string_view stem,
          std::string_view tail, Make make)
{
    for (int tries = 0; tries < 100; tries++) {
        uint8_t r[8];
        dosfile::randbytes(r, sizeof r);
        char part[17] = {};
        for (int i = 0; i < 16; i++)
            part[i] = "0123456789abcdef"[r[i / 2] >> (i % 2 ? 0 : 4) & 15];
        size_t fixed = head.size() + tail.size() + 16;
        std::string nm = std::string(head) + std::string(stem.substr(0, namemax - fixed)) + std::string(tail) + part;
        path = dir == "/" ? "/" + nm : dir + "/" + nm;
        int fd = make(path);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

std::string pidtail() { return std::string(mark) + std::to_string(pidnow()) + "-"; }

// Whether the unnamed file can be linked in: through /proc, once a run.
bool procfd()
{
    static const bool ok = ::access("/proc/self/fd", X_OK) == 0;
    return ok;
}

// The run's named temporary beside target, locked while the run lives:
// a sweep may take it in the instant before the lock, so one found
// unlinked is made again.
int namedbeside(tempfile& t, const std::string& dir, const std::string& base)
{
    int slot = -1;
    int fd = named(t.path, dir, ".", base, pidtail(), [&](const std::string& p) {
        if ((slot = enlist(p, false)) < 0)
            return -1;
        int f = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        struct stat s;
        int locked = f >= 0 && ::flock(f, LOCK_EX | LOCK_NB) != 0 ? errno : 0;
        bool swept = f >= 0 && (locked ? locked == EWOULDBLOCK : ::fstat(f, &s) == 0 && s.st_nlink == 0);
        if (f >= 0 && (swept || locked)) {
            // unlocked, a sweep would take it from this live run: a refused lock fails the make
            if (locked && !swept)
                ::unlink(p.c_str());
            ::close(f);
            f = -1;
            errno = swept ? EEXIST : locked;
        }
        if (f < 0) {
            int e = errno;
            delist(slot);
            errno = e;
        }
        return f;
    });
    if (fd < 0)
        return errno;
    t.fd = fd;
    t.slot = slot;
    return 0;
}

// Removes path where it is a killed run's temporary: a plain file of the
// running user that no live run holds locked (a device may act on an open,
// so nothing else is opened).
bool sweepone(const std::string& path)
{
    struct stat l, s;
    if (::lstat(path.c_str(), &l) != 0 || !S_ISREG(l.st_mode) || l.st_uid != ::geteuid())
        return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // once locked, still the name's file: another run may have unlinked it and taken the name
    bool gone = ::fstat(fd, &s) == 0 && s.st_dev == l.st_dev && s.st_ino == l.st_ino &&
                ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &l) == 0 &&
                s.st_dev == l.st_dev && s.st_ino == l.st_ino && ::unlink(path.c_str()) == 0;
    ::close(fd);
    return gone;
}

// Whether name is a temporary of an output named base, in any spelling (a
// cut name: a prefix of it).
bool tempof(std::string_view name, std::string_view base)
{
    size_t at = name.rfind(mark);
    if (name.size() < 2 || name[0] != '.' || at == std::string_view::npos || at < 2)
        return false;
    std::string_view stem = name.substr(1, at - 1);
    if (stem.size() > base.size() || (stem.size() < base.size() && name.size() < namemax - 24))
        return false;
    return ::strncasecmp(stem.data(), base.data(), stem.size()) == 0;
}

int linkfd(int fd, const std::string& to)
{
    // the name by hand: a run's only formatted print would bring printf's
    // 20 KiB of code in
    char from[32] = "/proc/self/fd/";
    *std::to_chars(from + 14, from + sizeof from - 1, fd).ptr = 0;
    return ::linkat(AT_FDCWD, from, AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// The brief name an unnamed temporary has between its link and the rename over its target: a name of
// its own (never one another run could take from it, since it cannot be linked in twice), locked by its
// descriptor, and registered before it exists, so that no signal leaves it.
int window(const tempfile& t, const std::string& target, std::string& w, int& slot)
{
    auto take = [&](const std::string& p) {
        if ((slot = enlist(p, false)) < 0)
            return -1;
        if ((errno = linkfd(t.fd, p)) == 0)
            return 0;
        int e = errno;
        delist(slot);
        errno = e;
        return -1;
    };
    // (no process id: the random part alone tells it apart, and one call less)
    return named(w, dirof(target), ".", baseof(target), mark, take) < 0 ? errno : 0;
}

void done(tempfile& t)
{
    delist(t.slot);
    if (t.fd >= 0)
        ::close(t.fd);  // synced before: a late error of the close says nothing new
    t = {};
}

}  // namespace

std::string dirof(const std::string& path)
{
    size_t s = path.rfind('/');
    return s == std::string::npos ? "." : s == 0 ? "/" : path.substr(0, s);
}

int tmpbeside(tempfile& t, const std::string& target)
{
    t = {};
    t.dir = dirof(target);
    quietsigs();
    if (procfd()) {
        int fd = ::open(t.dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // held by the inode once linked: a sweep leaves a live run's window alone
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                int e = errno;
                ::close(fd);
                return e;
            }
            t.fd = fd;
            return 0;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return errno;
    }
    return namedbeside(t, t.dir, baseof(target));
}

int tmpprivate(tempfile& t, std::string_view prefix, std::string_view name)
{
    t = {};
    t.priv = true;
    const char* e = std::getenv("TMPDIR");
    std::string top = e && *e ? e : "/tmp";
    while (top.size() > 1 && top.back() == '/')
        top.pop_back();
    if (name.empty() || name.size() > namemax || name.find('/') != std::string_view::npos)
        return name.empty() ? EINVAL : ENAMETOOLONG;
    int dslot = -1;
    int r = named(t.dir, top, "", prefix, ".", [&](const std::string& p) {
        if ((dslot = enlist(p, true)) < 0)
            return -1;
        if (::mkdir(p.c_str(), 0700) == 0)
            return 0;
        int err = errno;
        delist(dslot);
        errno = err;
        return -1;
    });
    if (r < 0)
        return errno;
    t.path = t.dir + "/" + std::string(name);
    t.slot = enlist(t.path, false);
    int fd = t.slot < 0 ? -1 : ::open(t.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        int err = errno;
        delist(t.slot);
        ::rmdir(t.dir.c_str());
        delist(dslot);
        t = {};
        return err;
    }
    t.fd = fd;
    return 0;
}

void tmpkeep(const tempfile& t, bool keep)
{
    for (entry& e : tab)
        if (e.path && (t.path == e.path || (t.priv && t.dir == e.path)))
            e.kept = keep;
}

namespace {

// t done with, made (where asked) the file as now named
void finished(tempfile& t, fileid* made)
{
    if (made && idread(t.fd, *made) != 0)
        *made = {};
    done(t);
}

}  // namespace

int tmplink(tempfile& t, const std::string& to, fileid* made)
{
    if (t.path.empty()) {
        if (int e = linkfd(t.fd, to))
            return e;
    } else if (::renameat2(AT_FDCWD, t.path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        // a file system without it: a link, then the temporary's name goes; one without links (FAT): a
        // rename while to is not there (runs at once may then both write it, the last one stays)
        struct stat s;
        if (errno != EINVAL)
            return errno;
        if (::link(t.path.c_str(), to.c_str()) == 0)
            ::unlink(t.path.c_str());
        else if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
            return errno;
        else if (::lstat(to.c_str(), &s) == 0)
            return EEXIST;
        else if (errno != ENOENT)
            return errno;
        else if (::rename(t.path.c_str(), to.c_str()) != 0)
            return errno;
    }
    finished(t, made);
    return 0;
}

namespace {

// Whether what is at path is still the file sw looked up (and expects): 0, ESTALE, or the errno of the
// look.  ctime is no part of it: an exchange changes it.
int still(const std::string& path, const swapping& sw)
{
    struct stat l;
    if (::lstat(path.c_str(), &l) != 0)
        return errno;
    if (!S_ISREG(l.st_mode) || (!sw.any && (uint64_t(l.st_dev) != sw.dev || uint64_t(l.st_ino) != sw.ino)))
        return ESTALE;
    if (!sw.expect)
        return 0;
    // a device may act on an open: only the plain file just seen
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    fileid id;
    int e = idread(fd, id);
    ::close(fd);
    return e ? e : id == *sw.expect ? 0 : ESTALE;
}

// What came out of an exchange, at from: 0 where it may go (the file looked up and expected, or with
// sw.any another regular file no live run holds: a temporary that took a brief name a sweep freed is
// left to its run, gone set false); ENOENT where a sweep took it; ESTALE where it may not.  Held
// locked while it is unlinked, so that no sweep frees the name for another run meanwhile.
int goes(const std::string& from, const swapping& sw, bool& gone)
{
    // a device may act on an open: only a plain file is opened
    struct stat s;
    if (::lstat(from.c_str(), &s) != 0)
        return errno == ENOENT ? ENOENT : ESTALE;
    if (!S_ISREG(s.st_mode))
        return ESTALE;
    int fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ENOENT : ESTALE;
    bool reg = ::fstat(fd, &s) == 0 && S_ISREG(s.st_mode);
    bool same = reg && uint64_t(s.st_dev) == sw.dev && uint64_t(s.st_ino) == sw.ino;
    fileid id;
    if (same && sw.expect)
        same = idread(fd, id) == 0 && id == *sw.expect;
    int e = same || (reg && sw.any && !sw.expect) ? 0 : ESTALE;
    // locked (shared: a reader's lock is no bar), and then still at from, it is this run's to unlink: a
    // sweep holds its lock while it unlinks (a moment), a live run its temporary's until it is exchanged in
    bool locked = false;
    for (int tries = 0; !e && tries < 50; tries++) {
        if ((locked = ::flock(fd, LOCK_SH | LOCK_NB) == 0) || errno != EWOULDBLOCK)
            break;
        ::usleep(1000);
    }
    struct stat l;
    bool there = ::lstat(from.c_str(), &l) == 0 && l.st_dev == s.st_dev && l.st_ino == s.st_ino;
    gone = !e && locked && there && ::unlink(from.c_str()) == 0;
    if (!e && same && !gone && (!locked || there))
        e = locked ? -errno : -EWOULDBLOCK;  // left, and why
    ::close(fd);
    return e;
}

// The file exchanged out of to is at from: where it may go, it goes; else it goes back.
int outcome(tempfile& t, const std::string& from, const std::string& to, swapping& sw)
{
    // this run's file is out of its brief name: the old one there is to be free to lock
    ::flock(t.fd, LOCK_UN);
    bool gone = false;
    int e = goes(from, sw, gone);
    if (e <= 0 || e == ENOENT) {
        delist(t.slot);
        if (e < 0 && e != -ENOENT) {
            sw.left = from;
            sw.lefterr = -e;
        }
        finished(t, sw.made);
        return 0;
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
        t.path = from;  // this run's again, under its registered brief name
        return ESTALE;
    }
    // theirs stays at from, never swept at this run's exit; this run's file is at to
    delist(t.slot);
    sw.left = from;
    done(t);
    return ESTALE;
}

// over to: a rename, or (sw) an exchange whose old file is then looked at
int over(tempfile& t, const std::string& to, swapping* sw, fileid* made)
{
    std::string from = t.path;
    if (from.empty()) {
        if (int e = window(t, to, from, t.slot))
            return e;
        t.path = from;  // failure leaves it so: it cannot be linked again
    }
    int r = sw ? ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) : -1;
    if (sw && r == 0)
        return outcome(t, from, to, *sw);
    if (sw && errno != EINVAL)
        return errno;
    // a plain rename; where the file system has no exchange, after a last look (the window left)
    if (int e = sw ? still(to, *sw) : 0)
        return e;
    if (::rename(from.c_str(), to.c_str()) != 0)
        return errno;
    finished(t, made);
    return 0;
}

}  // namespace

int tmprename(tempfile& t, const std::string& to, fileid* made) { return over(t, to, nullptr, made); }
int tmpswap(tempfile& t, const std::string& to, swapping& sw) { return over(t, to, &sw, sw.made); }

void tmpdiscard(tempfile& t)
{
    bool kept = false;
    for (entry& e : tab)
        kept |= e.path && t.path == e.path && e.kept;
    if (!kept && !t.path.empty())
        ::unlink(t.path.c_str());
    if (!kept && t.priv)
        ::rmdir(t.dir.c_str());
    if (t.priv)
        for (int i = 0; i < maxtmp; i++)
            if (tab[i].path && t.dir == tab[i].path)
                delist(i);
    done(t);
}

bool tmpnamed(std::string_view name) { return name.size() > 1 && name[0] == '.' && name.find(mark) != name.npos; }

void tmpsweep(const std::string& dir, std::string_view base, const std::vector<std::string>* names,
              const tempfile* mine)
{
    std::vector<std::string> read;
    if (!names) {
        DIR* d = ::opendir(dir.c_str());
        while (dirent* e = d ? ::readdir(d) : nullptr)
            if (tempof(e->d_name, base))
                read.push_back(std::string(e->d_name));
        if (d)
            ::closedir(d);
        names = &read;
    }
    for (const std::string& nm : *names)
        if (std::string p = dir == "/" ? "/" + nm : dir + "/" + nm; tempof(nm, base) && (!mine || p != mine->path))
            sweepone(p);
}

int syncdir(const std::string& dir)
{
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int e = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return e;
}

int lockwrite(int fd)
{
    struct flock l = {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &l) == 0)
        return 0;
    return errno == EAGAIN || errno == EACCES ? EWOULDBLOCK : errno;
}

}  // namespace host

}  // namespace tolvenka
