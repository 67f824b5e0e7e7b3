// The FCB and directory services over the host's files: the shared DOS
// service over a POSIX store.  Drive C: is the root "/"; its current
// directory is kept by the service, never in the process.  A created file
// is written under a hidden temporary name beside the file it becomes.
#include "host.h"
#include "host_io.h"
#include "host_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "rt.h"

namespace tolvenka {

namespace host {

namespace {

constexpr uint8_t driveC = 3;

using dosname::join;

std::string dirof(const std::string& path)
{
    size_t s = path.rfind('/');
    return s == 0 ? "/" : path.substr(0, s);
}

// ---- temporary files: a fixed table the exit and signal path can walk

constexpr int maxtmp = 64;
char* volatile tmptab[maxtmp];

void tmpclean()
{
    for (int i = 0; i < maxtmp; i++)
        if (char* p = tmptab[i])
            ::unlink(p);
}

int tmpadd(const std::string& path)
{
    onquit(tmpclean);
    for (int i = 0; i < maxtmp; i++)
        if (!tmptab[i]) {
            tmptab[i] = ::strdup(path.c_str());
            return tmptab[i] ? i : -1;
        }
    return -1;
}

void tmpdrop(int i)
{
    if (i < 0)
        return;
    char* p = tmptab[i];
    tmptab[i] = nullptr;
    std::free(p);
}

bool gone(int e) { return e == ENOENT || e == ENOTDIR || e == ELOOP; }

// A directory's version: its identity and change times, trusted only once
// its last change is two seconds past, so that a change in the same tick
// of the file system's clock cannot go unseen.
uint64_t dirver(const struct stat& s)
{
    struct timespec now;
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || s.st_ctim.tv_sec > now.tv_sec - 2 ||
        s.st_mtim.tv_sec > now.tv_sec - 2)
        return 0;
    uint64_t h = 1469598103934665603u;
    for (uint64_t v : {uint64_t(s.st_dev), uint64_t(s.st_ino), uint64_t(s.st_mtim.tv_sec),
                       uint64_t(s.st_mtim.tv_nsec), uint64_t(s.st_ctim.tv_sec),
                       uint64_t(s.st_ctim.tv_nsec)})
        h = (h ^ v) * 1099511628211u;
    return h | 1;
}

// The running user's ids, asked once and again after a fork: a test's
// child becomes nobody.
struct ids {
    bool known;
    uid_t uid;
    gid_t gid;
};
ids me;
const ids& myids()
{
    if (!me.known) {
        static const bool forget = pthread_atfork(nullptr, nullptr, [] { me.known = false; }) == 0;
        (void)forget;
        me = {true, ::geteuid(), ::getegid()};
    }
    return me;
}
uid_t myuid() { return myids().uid; }
gid_t mygid() { return myids().gid; }
bool ingroup(gid_t g)
{
    if (g == mygid())
        return true;
    int n = ::getgroups(0, nullptr);
    std::vector<gid_t> v(n > 0 ? size_t(n) : 0);
    n = n > 0 ? ::getgroups(n, v.data()) : 0;
    return n > 0 && std::find(v.begin(), v.begin() + n, g) != v.begin() + n;
}

// A reason the platform's answer cannot carry, on standard error before
// the program's own report: "PROGRAM: PATH: why".
[[gnu::cold]] void say(const std::string& path, const std::string& why)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s: ", program_invocation_short_name);
    putshown(stderr, path.data(), path.size());
    std::fprintf(stderr, ": %s\n", why.c_str());
}

// Where a create at path writes: through each symbolic link on the way
// that belongs to the running user or to root.  A link of another user
// could lead anywhere (root's own files), so it fails the create, said
// why.  "" where it does not lead to a file.
[[gnu::cold]] std::string through(std::string p)
{
    for (int hops = 0; hops < 40; hops++) {
        int fd = ::open(p.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return {};
        struct stat s;
        bool link = ::fstat(fd, &s) == 0 && S_ISLNK(s.st_mode);
        if (!link) {
            ::close(fd);
            return p;
        }
        if (s.st_uid != myuid() && s.st_uid != 0) {
            ::close(fd);
            say(p, "a symbolic link of another user (uid " + std::to_string(s.st_uid) + "), not followed");
            errno = EACCES;
            return {};
        }
        char to[PATH_MAX];
        ssize_t n = ::readlinkat(fd, "", to, sizeof to);
        ::close(fd);
        if (n <= 0 || size_t(n) >= sizeof to)
            return {};
        p = to[0] == '/' ? std::string(to, size_t(n)) : join(dirof(p), std::string(to, size_t(n)));
    }
    errno = ELOOP;
    return {};
}

// One extended attribute of path, into v; false where it is gone or cannot
// be read.
[[gnu::cold]] bool getattr(const std::string& path, const char* name, std::string& v)
{
    if (v.size() < 256)
        v.resize(256);  // (a size of 0 would ask for the size alone)
    for (;;) {
        ssize_t n = ::lgetxattr(path.c_str(), name, v.data(), v.size());
        if (n >= 0) {
            v.resize(size_t(n));
            return true;
        }
        if (errno != ERANGE || (n = ::lgetxattr(path.c_str(), name, nullptr, 0)) < 0)
            return false;
        v.resize(size_t(n) + 64);
    }
}

// The replaced file's access list, user.* attributes and SELinux label on
// fd, as sed -i keeps them; never security.capability, which the kernel
// drops on a write and which must not come back on new content.  The label
// only where the running user may set it.  False, said why, where an
// access list or user attribute cannot be kept: the new file would be
// open to others where the old one was not, or lose what it carried.
[[gnu::cold]] bool copyattrs(const std::string& from, int fd, std::string& names, ssize_t n)
{
    while (n < 0 && errno == ERANGE) {
        if ((n = ::llistxattr(from.c_str(), nullptr, 0)) < 0)
            break;
        names.resize(size_t(n) + 64);
        n = ::llistxattr(from.c_str(), names.data(), names.size());
    }
    if (n < 0) {
        say(from, std::string("its attributes cannot be read: ") + std::strerror(errno));
        return false;
    }
    std::string v;
    for (ssize_t at = 0; at < n; at += ssize_t(std::strlen(names.data() + at)) + 1) {
        const char* nm = names.data() + at;
        bool acl = std::strcmp(nm, "system.posix_acl_access") == 0;
        bool label = std::strcmp(nm, "security.selinux") == 0;
        if (!acl && !label && std::strncmp(nm, "user.", 5) != 0)
            continue;
        bool got = getattr(from, nm, v);
        if ((!got && errno == ENODATA) || (got && ::fsetxattr(fd, nm, v.data(), v.size(), 0) == 0) || label)
            continue;  // gone meanwhile, kept, or a label the user may not set
        say(from, std::string(acl ? "its access list" : nm) + " cannot be kept: " + std::strerror(errno));
        return false;
    }
    return true;
}

bool keepattrs(const std::string& from, int fd)
{
    char some[256];
    ssize_t n = ::llistxattr(from.c_str(), some, sizeof some);
    if (n == 0 || (n < 0 && errno == ENOTSUP))
        return true;  // none, as most files have
    std::string names(some, n > 0 ? size_t(n) : 0);
    return copyattrs(from, fd, names, n);
}

// What a new file's mode would be: 0666 under the umask, read once.
mode_t newmode()
{
    static const mode_t m = [] {
        mode_t u = ::umask(0);
        ::umask(u);
        return 0666 & ~u;
    }();
    return m;
}

// The mode a create with 0666 gets under a default access list, as the
// kernel applies the list (its owner, group class and other entries cut
// to 0666), and fd given the list where it grants more than the mode says.
[[gnu::cold]] bool inherit(const std::string& dir, std::string& acl, int fd)
{
    constexpr uint16_t userobj = 1, groupobj = 4, mask = 0x10, other = 0x20;
    unsigned mode = 0666;
    bool extended = false;
    size_t groupat = 0, maskat = 0;
    auto perm = [&](size_t at) -> uint8_t& { return reinterpret_cast<uint8_t&>(acl[at + 2]); };
    for (size_t at = 4; at + 8 <= acl.size(); at += 8) {
        uint16_t tag = uint16_t(uint8_t(acl[at]) | uint8_t(acl[at + 1]) << 8);
        if (tag == userobj) {
            perm(at) &= uint8_t(mode >> 6 & 7);
            mode = (mode & 077) | unsigned(perm(at)) << 6;
        } else if (tag == other) {
            perm(at) &= uint8_t(mode & 7);
            mode = (mode & 0770) | perm(at);
        } else if (tag == groupobj) {
            groupat = at;
        } else {
            extended = true;
            maskat = tag == mask ? at : maskat;
        }
    }
    size_t g = maskat ? maskat : groupat;
    if (g) {
        perm(g) &= uint8_t(mode >> 3 & 7);
        mode = (mode & 0707) | unsigned(perm(g)) << 3;
    }
    if (::fchmod(fd, mode_t(mode)) != 0)
        return false;
    if (extended && ::fsetxattr(fd, "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
        say(dir, std::string("its default access list cannot be given: ") + std::strerror(errno));
        return false;
    }
    return true;
}

// A new file's permissions on fd, as a create with 0666 makes them: where
// dir has a default access list it rules instead of the umask.
bool newperms(const std::string& dir, int fd)
{
    char some[256];
    ssize_t n = ::lgetxattr(dir.c_str(), "system.posix_acl_default", some, sizeof some);
    if (n < 0 && errno == ERANGE) {
        std::string acl;
        return getattr(dir, "system.posix_acl_default", acl) ? inherit(dir, acl, fd) : false;
    }
    if (n < 12)  // none: the umask
        return ::fchmod(fd, newmode()) == 0;
    std::string acl(some, size_t(n));
    return inherit(dir, acl, fd);
}

// The temporaries of an output are .NAME.tolvenka-PID-RANDOM; a run holds
// an flock on its own while it lives, so one whose lock can be taken was
// left by a run that was killed.  Removed only where it is the running
// user's.
constexpr char tmpmark[] = ".tolvenka-";

[[gnu::cold]] void sweep(const std::string& path)
{
    // only a plain file is opened at all (a device may act on an open)
    struct stat l, s;
    if (::lstat(path.c_str(), &l) != 0 || !S_ISREG(l.st_mode) || l.st_uid != myuid())
        return;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (::fstat(fd, &s) == 0 && s.st_dev == l.st_dev && s.st_ino == l.st_ino &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        ::unlink(path.c_str());
    ::close(fd);
}

// The directory's flock, which only runs of this program hold for more
// than a moment: waited for a little (another program may hold one for
// good, as Vim holds its temporary folder's), then done without, as where
// the file system refuses it.
bool lockdir(int fd)
{
    for (long wait = 100000; ::flock(fd, LOCK_EX | LOCK_NB) != 0; wait *= 2) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || wait > 50000000)
            return false;
        struct timespec t = {0, wait};
        ::nanosleep(&t, nullptr);
    }
    return true;
}

// What the mode bits let the running user do, without a further lookup;
// root is bound by the owner write bit, as the DOS attribute binds.
void fill(dosfile::info& st, const struct stat& s)
{
    st.kind = S_ISREG(s.st_mode) ? dosfile::kreg
              : S_ISDIR(s.st_mode) ? dosfile::kdir
                                   : dosfile::kother;
    st.attr = uint8_t(dosfile::attrarc | ((s.st_mode & S_IWUSR) ? 0 : dosfile::attrro));
    st.size = uint64_t(s.st_size);
    st.mtime = s.st_mtime;
    st.mode = s.st_mode & 07777;
    st.uid = s.st_uid;
    st.gid = s.st_gid;
    uid_t u = myuid();
    mode_t bit = s.st_uid == u || u == 0 ? S_IWUSR
                 : ingroup(s.st_gid)                 ? S_IWGRP
                                                     : S_IWOTH;
    st.mayw = (s.st_mode & bit) != 0;
}

class posix : public dosfile::store {
public:
    bool drive(uint8_t d) override { return d == driveC; }

    bool home(uint8_t, std::string& dir) override
    {
        if (!asked) {
            asked = true;
            if (char* p = ::getcwd(nullptr, 0)) {
                start = p;
                std::free(p);
            }
        }
        dir = start;
        return !start.empty();
    }

    // open, fstat (the version), getdents64 until the end, close; the
    // temporaries seen are kept for make's sweep
    bool list(uint8_t, const std::string& dir,
              const std::function<void(const std::string&, uint8_t)>& each,
              uint64_t* ver) override
    {
        int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        tmpsdir = dir;
        tmps.clear();
        if (fd < 0)
            return false;
        struct stat s;
        if (ver)
            *ver = ::fstat(fd, &s) == 0 ? dirver(s) : 0;
        alignas(8) char buf[32768];
        std::string name;
        bool ok = true;
        for (;;) {
            long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            for (long at = 0; at < n;) {
                auto* e = reinterpret_cast<struct dirent64*>(buf + at);
                at += e->d_reclen;
                const char* nm = e->d_name;
                if (nm[0] == '.' && (!nm[1] || (nm[1] == '.' && !nm[2])))
                    continue;
                name = nm;
                if (nm[0] == '.' && std::strstr(nm, tmpmark))
                    tmps.push_back(name);
                each(name, e->d_type == DT_REG   ? dosfile::kreg
                           : e->d_type == DT_DIR ? dosfile::kdir
                           : e->d_type == DT_LNK || e->d_type == DT_UNKNOWN ? dosfile::knone
                                                                             : dosfile::kother);
            }
        }
        ::close(fd);
        return ok;
    }

    uint64_t version(uint8_t, const std::string& dir) override
    {
        struct stat s;
        return ::stat(dir.c_str(), &s) == 0 ? dirver(s) : 0;
    }

    // One lookup for a plain entry; a link costs the lookup of its target.
    bool stat(uint8_t, const std::string& path, dosfile::info& st) override
    {
        st = {};
        struct stat s;
        if (::lstat(path.c_str(), &s) != 0)
            return gone(errno);
        if (S_ISLNK(s.st_mode)) {
            st.link = true;
            if (::stat(path.c_str(), &s) != 0)
                return gone(errno);
        }
        fill(st, s);
        return true;
    }

    bool enter(uint8_t, const std::string& dir) override
    {
        struct stat s;
        return ::stat(dir.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
    }

    int open(uint8_t, const std::string& path, dosfile::info& st) override
    {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        struct stat s;
        if (::fstat(fd, &s) != 0) {
            ::close(fd);
            return -1;
        }
        st = {};
        fill(st, s);
        return add({fd, -1, false, path, {}, {}, 0, {}});
    }

    // The same file again for writing: by its name, and only while the
    // name still leads to it.
    bool writable(int h) override
    {
        hfile& o = hs[size_t(h)];
        int fd = ::open(o.path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return false;
        struct stat a, b;
        if (::fstat(o.fd, &a) != 0 || ::fstat(fd, &b) != 0 || a.st_dev != b.st_dev ||
            a.st_ino != b.st_ino) {
            ::close(fd);
            return false;
        }
        ::close(o.fd);
        o.fd = fd;
        return true;
    }

    size_t read(int h, uint64_t off, uint8_t* p, size_t n) override
    {
        int fd = hs[size_t(h)].fd;
        return whole(n, [&](size_t done) { return ::pread(fd, p + done, n - done, off_t(off + done)); });
    }
    size_t write(int h, uint64_t off, const uint8_t* p, size_t n) override
    {
        int fd = hs[size_t(h)].fd;
        return whole(n, [&](size_t done) { return ::pwrite(fd, p + done, n - done, off_t(off + done)); });
    }
    bool trunc(int h, uint64_t len) override
    {
        return ::ftruncate(hs[size_t(h)].fd, off_t(len)) == 0;
    }

    bool close(int h) override
    {
        hfile& o = hs[size_t(h)];
        if (o.made)
            return true;  // its descriptor holds its lock until commit or discard
        bool ok = o.fd < 0 || ::close(o.fd) == 0;
        o = {};
        return ok;
    }

    // The temporary, with no access for others until commit gives it its
    // mode, and locked while this run lives; the owner where we may set it
    // (root, or a group of ours) and where it differs.  Then the output's
    // temporaries that killed runs left, where the folder was read.
    int make(uint8_t, const std::string& path, const dosfile::info* old) override
    {
        std::string final = old && old->link ? through(path) : path;
        if (final.empty())
            return -1;
        std::string dir = dirof(final);
        std::string base = final.substr(final.rfind('/') + 1);
        std::string tmp;
        int fd = -1, ts = -1;
        for (int tries = 0; fd < 0 && tries < 100; tries++) {
            uint8_t r[8];
            dosfile::randbytes(r, sizeof r);
            char part[17] = {};
            for (int i = 0; i < 16; i++)
                part[i] = "0123456789abcdef"[r[i / 2] >> (i % 2 ? 0 : 4) & 15];
            tmp = join(dir, "." + base + tmpmark + std::to_string(pid()) + "-" + part);
            // listed before it exists, so that no signal can leave it behind
            if ((ts = tmpadd(tmp)) < 0)
                return -1;
            fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            // a sweep may take it in the instant before it is locked; a
            // file system without flock leaves it unlocked, and unswept
            struct stat s;
            bool swept = fd >= 0 && (::flock(fd, LOCK_EX | LOCK_NB) == 0
                                         ? ::fstat(fd, &s) == 0 && s.st_nlink == 0
                                         : errno == EWOULDBLOCK);
            if (swept) {
                ::close(fd);
                fd = -1;
                errno = EEXIST;
            }
            if (fd < 0) {
                int e = errno;
                tmpdrop(ts);
                ts = -1;
                if (e != EEXIST)
                    return -1;
            }
        }
        if (fd < 0) {
            say(dir, "no free temporary name for " + base);
            return -1;
        }
        if (old) {
            gid_t g = mygid();
            if ((old->uid != myuid() || old->gid != g) &&
                ::fchown(fd, uid_t(old->uid), gid_t(old->gid)) != 0 && old->gid != g)
                (void)!::fchown(fd, uid_t(-1), gid_t(old->gid));
        }
        if (tmpsdir == dir)
            for (const std::string& t : tmps)
                if (t.size() > base.size() + 1 && ::strncasecmp(t.c_str() + 1, base.c_str(), base.size()) == 0 &&
                    t.compare(base.size() + 1, sizeof tmpmark - 1, tmpmark) == 0 && join(dir, t) != tmp)
                    sweep(join(dir, t));
        return add({fd, ts, true, final, tmp, dir, old ? mode_t(old->mode) : 0, old ? final : ""});
    }

    bool sync(int h) override
    {
        return ::fsync(hs[size_t(h)].fd) == 0 || errno == EINVAL;
    }

    // What the replaced file carried and its mode, or a new file's, only
    // now that the data is all there (the directory's sync below makes
    // them durable with the name).  Runs at once agree on one spelling:
    // the name looked up again and the rename under the directory's
    // flock, released before the directory is synced; where the file
    // system refuses the lock, without it.
    bool commit(int h, const std::function<std::string()>& name) override
    {
        hfile& o = hs[size_t(h)];
        if (o.from.empty() ? !newperms(o.dir, o.fd) : !keepattrs(o.from, o.fd) || ::fchmod(o.fd, o.mode) != 0)
            return false;
        int dfd = ::open(o.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        bool locked = dfd >= 0 && lockdir(dfd);
        std::string to = name ? name() : o.path;
        if (to.empty())
            say(o.path, "taken meanwhile by what may not be replaced");
        bool ok = !to.empty() && ::rename(o.tmp.c_str(), to.c_str()) == 0;
        if (locked)
            ::flock(dfd, LOCK_UN);
        if (ok) {
            tmpdrop(o.tslot);
            // synced before: a late error of the close says nothing new
            ::close(o.fd);
            o = {};
            ok = dfd >= 0 && (::fsync(dfd) == 0 || errno == EINVAL);
        }
        if (dfd >= 0)
            ::close(dfd);
        return ok;
    }

    void discard(int h) override
    {
        hfile& o = hs[size_t(h)];
        if (o.tslot >= 0) {
            ::unlink(o.tmp.c_str());
            tmpdrop(o.tslot);
        }
        if (o.fd >= 0)
            ::close(o.fd);
        o = {};
    }

private:
    // an empty entry ({}) holds no descriptor and no temporary's slot
    struct hfile {
        int fd = -1;
        int tslot = -1;  // temporaries: their slot in tmptab
        bool made = false;
        std::string path;  // the name opened, or the one the temporary takes
        std::string tmp;
        std::string dir;
        mode_t mode = 0;   // temporaries replacing a file: the mode commit gives it
        std::string from;  // the file replaced, whose attributes commit copies
        bool used() const { return fd >= 0 || made; }
    };
    std::vector<hfile> hs;
    bool asked = false;
    std::string start;
    std::string tmpsdir;            // the folder read last,
    std::vector<std::string> tmps;  // and the temporaries' names in it

    static pid_t pid()
    {
        static const pid_t p = ::getpid();
        return p;
    }

    int add(hfile f)
    {
        size_t i = dosfile::freeslot(hs, [](const hfile& o) { return o.used(); });
        hs[i] = std::move(f);
        return int(i);
    }
};

posix disk;

dosfile::service& svc()
{
    static dosfile::service s(&disk, prnchar);
    return s;
}

}  // namespace

dosfile::store* posixstore() { return &disk; }
void usestore(dosfile::store* st) { svc().use(st ? st : &disk); }

uint8_t parse(const char* text, dosfcb* f) { return svc().parse(text, f); }
uint8_t open(dosfcb* f) { return svc().open(f); }
uint8_t create(dosfcb* f) { return svc().create(f); }
uint8_t close(dosfcb* f) { return svc().close(f); }
void setdta(void* buf) { svc().setdta(buf); }
dosres blkread(dosfcb* f, uint16_t cx) { return svc().blkread(f, cx); }
dosres blkwrite(dosfcb* f, uint16_t cx) { return svc().blkwrite(f, cx); }
uint8_t recread(dosfcb* f) { return svc().recread(f); }
uint8_t recwrite(dosfcb* f) { return svc().recwrite(f); }
uint8_t srchfirst(dosfcb* f) { return svc().srchfirst(f); }
uint8_t srchnext(dosfcb* f) { return svc().srchnext(f); }
uint8_t getdrive() { return svc().getdrive(); }
bool getcwd(uint8_t dl, std::string& dir) { return svc().getcwd(dl, dir); }
bool chdir(const char* path) { return svc().chdir(path); }
PLATFILES(PLATSAME, host);

int putfile(const char* path, const uint8_t* p, size_t n)
{
    std::string at = path;
    if (at.empty() || at.back() == '/')
        return at.empty() ? ENOENT : EISDIR;
    if (at[0] != '/') {
        char* cwd = ::getcwd(nullptr, 0);
        if (!cwd)
            return errno;
        at = join(cwd, at);
        std::free(cwd);
    }
    return svc().put(driveC, at, p, n);
}

}  // namespace host

}  // namespace tolvenka
