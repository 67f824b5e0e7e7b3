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
#include <cstdio>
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

std::string dirof(const std::string& path)
{
    size_t s = path.rfind('/');
    return s == std::string::npos ? "." : s == 0 ? "/" : path.substr(0, s);
}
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
        bool swept = f >= 0 && (::flock(f, LOCK_EX | LOCK_NB) == 0 ? ::fstat(f, &s) == 0 && s.st_nlink == 0
                                                                  : errno == EWOULDBLOCK);
        if (swept) {
            ::close(f);
            f = -1;
            errno = EEXIST;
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
    bool gone = ::fstat(fd, &s) == 0 && s.st_dev == l.st_dev && s.st_ino == l.st_ino &&
                ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.c_str()) == 0;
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

// The brief name an unnamed temporary has between its link and the rename
// over its target: a name of its own (never one another run could take
// from it, since it cannot be linked in twice), locked by its descriptor.
int window(const tempfile& t, const std::string& target, std::string& w)
{
    // (no process id: the random part alone tells it apart, and one call less)
    int r = named(w, dirof(target), ".", baseof(target), mark, [&](const std::string& p) {
        errno = linkfd(t.fd, p);
        return errno ? -1 : 0;
    });
    return r < 0 ? errno : 0;
}

void done(tempfile& t)
{
    delist(t.slot);
    if (t.fd >= 0)
        ::close(t.fd);  // synced before: a late error of the close says nothing new
    t = {};
}

}  // namespace

fileid idof(const struct stat& s)
{
    return {uint64_t(s.st_dev), uint64_t(s.st_ino), uint64_t(s.st_size), int64_t(s.st_mtim.tv_sec),
            int64_t(s.st_mtim.tv_nsec)};
}

std::string idtext(const fileid& id)
{
    char b[128];
    std::snprintf(b, sizeof b, "%llu:%llu:%llu:%lld.%09lld", (unsigned long long)id.dev,
                  (unsigned long long)id.ino, (unsigned long long)id.size, (long long)id.sec,
                  (long long)id.nsec);
    return b;
}

namespace {

// One number of an identity, then the byte that must follow it (0: the
// end).  from_chars takes no blank, no plus and no minus for an unsigned.
template <class T>
bool idpart(const char*& p, const char* end, T& v, char then)
{
    auto [q, ec] = std::from_chars(p, end, v);
    if (ec != std::errc() || (then ? q == end || *q != then : q != end))
        return false;
    p = then ? q + 1 : q;
    return true;
}

}  // namespace

bool idparse(std::string_view text, fileid& id)
{
    const char *p = text.data(), *end = p + text.size();
    fileid r;
    if (!idpart(p, end, r.dev, ':') || !idpart(p, end, r.ino, ':') || !idpart(p, end, r.size, ':') ||
        !idpart(p, end, r.sec, '.') || !idpart(p, end, r.nsec, 0) || r.nsec < 0 || r.nsec > 999999999)
        return false;
    id = r;
    return true;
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
            (void)::flock(fd, LOCK_EX | LOCK_NB);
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

int tmplink(tempfile& t, const std::string& to)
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
    done(t);
    return 0;
}

namespace {

// over to, by a rename or (swap) an exchange whose old file then goes
int over(tempfile& t, const std::string& to, bool swap)
{
    std::string from = t.path;
    if (from.empty())
        if (int e = window(t, to, from))
            return e;
    int r = swap ? ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) : -1;
    if (swap && r != 0 && errno == EINVAL)  // a file system without it
        swap = false;
    if (!swap)
        r = ::rename(from.c_str(), to.c_str());
    int e = r == 0 ? 0 : errno;
    if (e && t.path.empty()) {
        // linked once, an unnamed file cannot be again: it keeps this name
        t.slot = enlist(from, false);
        t.path = from;
    } else if (!e && swap) {
        ::unlink(from.c_str());
    }
    if (e)
        return e;
    done(t);
    return 0;
}

}  // namespace

int tmprename(tempfile& t, const std::string& to) { return over(t, to, false); }
int tmpswap(tempfile& t, const std::string& to) { return over(t, to, true); }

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

void tmpsweep(const std::string& dir, std::string_view base, const std::vector<std::string>* names)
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
        if (tempof(nm, base))
            sweepone(dir == "/" ? "/" + nm : dir + "/" + nm);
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
