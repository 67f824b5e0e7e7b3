// FCB and directory services over a POSIX store.  Drive C: is "/"; the service, never the process, keeps
// its current directory.  A created file is written under a hidden temporary name beside its target.
#include "host.h"
#include "host_io.h"
#include "host_store.h"
#include "host_temp.h"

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

bool gone(int e) { return e == ENOENT || e == ENOTDIR || e == ELOOP; }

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
    int e = errno;  // the caller's reason, kept for its own report
    std::fflush(stdout);
    std::fprintf(stderr, "%s: ", program_invocation_short_name);
    putshown(stderr, path.data(), path.size());
    std::fprintf(stderr, ": %s\n", why.c_str());
    errno = e;
}

// Where a create at path writes: through each symbolic link of the running user or root.  Another user's
// link could lead anywhere (to root's files), so it fails the create, said why.  "" where no file is reached.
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

// The replaced file's access list, user.* attributes and SELinux label onto fd, as sed -i keeps them;
// never security.capability: the kernel drops it on a write, and new content must not regain it.  The
// label only where the user may set it.  False, said why, where an access list or user attribute cannot
// be kept: the new file would be open to others where the old was not, or lose what it carried.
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
    if (n == 0 || (n < 0 && (errno == ENOTSUP || errno == ENOENT)))
        return true;  // none, as most files have, or gone meanwhile (commit looks again)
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

// The mode a 0666 create gets under dir's default access list (its owner, group class and other entries
// cut to 0666, as the kernel does), and fd given the list where it grants more than the mode.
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

void fill(dosfile::info& st, const struct stat& s);

// Runs that linked one output under different spellings: each renames its own onto the least other it
// sees (dropping its name in that step) until none is left or its own is gone (moved by another run).
// One name remains whatever the order, and no run waits on another's lock.  This is a new output's one
// reading of its folder (alike(): no 8.3 form, no copy of an entry): an other that may not be replaced
// takes ours back out (while it is ours, id) and fails the commit.
[[gnu::cold]] bool yield(const std::string& dir, std::string mine, const fileid& id)
{
    std::string own = mine.substr(mine.rfind('/') + 1);
    char k[11];
    if (!dosname::form83(own, k))
        return true;
    for (int round = 0; round < 8; round++) {
        DIR* d = ::opendir(dir.c_str());
        if (!d)
            return true;
        std::string other;
        while (dirent* e = ::readdir(d)) {
            std::string_view nm(e->d_name);
            struct stat s;
            if (nm == own || !dosname::alike(nm, own) ||
                (e->d_type != DT_REG && (e->d_type != DT_UNKNOWN || ::fstatat(dirfd(d), e->d_name, &s, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(s.st_mode))))
                continue;
            if (other.empty() || nm < other)
                other = nm;
        }
        ::closedir(d);
        if (other.empty())
            return true;
        std::string to = join(dir, other);
        struct stat s;
        dosfile::info inf;
        if (::lstat(to.c_str(), &s) == 0 && (fill(inf, s), !dosfile::replaceable(inf))) {
            if (::lstat(mine.c_str(), &s) == 0 && idof(s) == id)
                ::unlink(mine.c_str());
            return false;
        }
        if (::rename(mine.c_str(), to.c_str()) != 0)
            return true;
        mine = to;
        own = other;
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
            // a small buffer first: a long one would reach a stack page of its own
            char b[256];
            if (::getcwd(b, sizeof b))
                start = b;
            else if (char* p = errno == ERANGE ? ::getcwd(nullptr, 0) : nullptr) {
                start = p;
                std::free(p);
            }
        }
        dir = start;
        return !start.empty();
    }

    // open, getdents64 until the end, close; the temporaries seen are kept
    // for make's sweep
    bool list(uint8_t, const std::string& dir,
              const std::function<void(std::string_view, uint8_t)>& each) override
    {
        int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        tmpsdir = dir;
        tmps.clear();
        if (fd < 0)
            return false;
        alignas(8) char buf[32768];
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
                std::string_view name(nm);
                if (tmpnamed(name))
                    tmps.emplace_back(name);
                each(name, e->d_type == DT_REG   ? dosfile::kreg
                           : e->d_type == DT_DIR ? dosfile::kdir
                           : e->d_type == DT_LNK || e->d_type == DT_UNKNOWN ? dosfile::knone
                                                                             : dosfile::kother);
            }
        }
        ::close(fd);
        return ok;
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
        hfile f;
        f.fd = fd;
        f.path = path;
        return add(std::move(f));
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
        int fd = fdof(h);
        return whole(n, [&](size_t done) { return ::pread(fd, p + done, n - done, off_t(off + done)); });
    }
    size_t write(int h, uint64_t off, const uint8_t* p, size_t n) override
    {
        int fd = fdof(h);
        return whole(n, [&](size_t done) { return ::pwrite(fd, p + done, n - done, off_t(off + done)); });
    }
    bool trunc(int h, uint64_t len) override
    {
        return ::ftruncate(fdof(h), off_t(len)) == 0;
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

    // Closed to others until commit sets the mode; the old owner where we may (root, or a group of ours).
    // Then killed runs' temporaries of this output go: the folder's reading's, or a fresh one's when ours
    // is named.
    int make(uint8_t, const std::string& path, const dosfile::info* old) override
    {
        std::string final = old && old->link ? through(path) : path;
        if (final.empty())
            return -1;
        hfile f;
        if (int e = tmpbeside(f.t, final)) {
            if (e == EEXIST)
                say(f.t.dir, "no free temporary name for " + final.substr(final.rfind('/') + 1));
            errno = e;
            return -1;
        }
        if (old) {
            gid_t g = mygid();
            if ((old->uid != myuid() || old->gid != g) &&
                ::fchown(f.t.fd, uid_t(old->uid), gid_t(old->gid)) != 0 && old->gid != g)
                (void)!::fchown(f.t.fd, uid_t(-1), gid_t(old->gid));
        }
        std::string base = final.substr(final.rfind('/') + 1);
        if (tmpsdir == f.t.dir)
            tmpsweep(f.t.dir, base, &tmps);
        else if (!f.t.path.empty())
            tmpsweep(f.t.dir, base, nullptr);
        f.made = true;
        f.path = final;
        f.mode = old ? mode_t(old->mode) : 0;
        f.from = old ? final : "";
        return add(std::move(f));
    }

    bool sync(int h) override
    {
        return ::fsync(hs[size_t(h)].t.fd) == 0 || errno == EINVAL;
    }

    // The old file's attributes and mode, or a new file's, go on only once the data is all there (the
    // folder's sync makes them durable with the name).  A new name is linked, never over a file, then
    // yield(); a replacement is renamed over its file.  Once named the file is written: a failed folder
    // sync warns (or is putfile's to tell) and the commit stands.
    bool commit(int h, const std::function<std::string(bool&)>& name) override
    {
        hfile& o = hs[size_t(h)];
        int fd = o.t.fd;
        if (o.from.empty() ? !newperms(o.t.dir, fd) : !keepattrs(o.from, fd) || ::fchmod(fd, o.mode) != 0)
            return false;
        bool fresh = o.from.empty();
        std::string to = name ? name(fresh) : o.path;
        if (to.empty()) {
            say(o.path, "taken meanwhile by what may not be replaced");
            return false;
        }
        struct stat s;
        bool there = expect && ::lstat(to.c_str(), &s) == 0;
        if (expect && (expect->ino ? !there || idof(s) != *expect : there)) {
            errno = ESTALE;
            return false;
        }
        if (unsynced)  // putfile's: the identity written
            made = ::fstat(fd, &s) == 0 ? idof(s) : fileid{};
        std::string dir = o.t.dir;
        fileid mine = fresh && name && ::fstat(fd, &s) == 0 ? idof(s) : fileid{};  // for yield()
        // a name the service looked up: only while it is there, else as new
        int e = fresh ? tmplink(o.t, to) : name ? tmpswap(o.t, to) : tmprename(o.t, to);
        if (e == ENOENT && name && !fresh && (fresh = true))
            e = tmplink(o.t, to);
        if (e == EEXIST && expect)
            e = ESTALE;
        else if (e == EEXIST)  // that spelling made meanwhile: replaced, as by any writer
            e = tmprename(o.t, to);
        if (e) {
            errno = e;
            return false;
        }
        o = {};
        // a new name's one look at its folder, which may fail the commit (a read-only other spelling)
        if (fresh && name && !yield(dir, to, mine)) {
            say(to, "taken meanwhile by what may not be replaced");
            return false;
        }
        if (int se = syncdir(dir)) {
            if (unsynced)
                *unsynced = se;
            else
                say(to, std::string("written, but its folder could not be synced: ") + std::strerror(se));
        }
        return true;
    }

    void discard(int h) override
    {
        hfile& o = hs[size_t(h)];
        if (o.made)
            tmpdiscard(o.t);
        else if (o.fd >= 0)
            ::close(o.fd);
        o = {};
    }

    // putfile's: the identity the file replaced must still have (null: any;
    // an inode of 0: none, the name is to be new),
    // the one written, and where set, a failed folder sync to tell
    const fileid* expect = nullptr;
    fileid made;
    int* unsynced = nullptr;

private:
    // an empty entry ({}) holds no descriptor and no temporary
    struct hfile {
        int fd = -1;  // an opened file
        tempfile t;   // a created one
        bool made = false;
        std::string path;  // the name opened, or the one the temporary takes
        mode_t mode = 0;   // temporaries replacing a file: the mode commit gives it
        std::string from;  // the file replaced, whose attributes commit copies
        bool used() const { return fd >= 0 || made; }
    };
    std::vector<hfile> hs;
    bool asked = false;
    std::string start;
    std::string tmpsdir;            // the folder read last,
    std::vector<std::string> tmps;  // and the temporaries' names in it

    int fdof(int h) const
    {
        const hfile& o = hs[size_t(h)];
        return o.made ? o.t.fd : o.fd;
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

namespace {

// path as given, made absolute for the store; 0, or an errno value
int storepath(const char* path, std::string& at)
{
    at = path;
    if (at.empty() || at.back() == '/')
        return at.empty() ? ENOENT : EISDIR;
    if (at[0] != '/') {
        char* cwd = ::getcwd(nullptr, 0);
        if (!cwd)
            return errno;
        at = join(cwd, at);
        std::free(cwd);
    }
    return 0;
}

}  // namespace

int wherewrites(const char* path, std::string& final)
{
    std::string at;
    dosfile::info old;
    if (int e = storepath(path, at))
        return e;
    if (int e = svc().mayput(driveC, at, old))
        return e;
    final = old.link ? through(at) : at;
    return final.empty() ? (errno ? errno : ENOENT) : 0;
}

int putfile(const char* path, const uint8_t* p, size_t n, putinfo* how)
{
    std::string at;
    if (int e = storepath(path, at))
        return e;
    disk.expect = how && how->check ? &how->was : nullptr;
    disk.unsynced = how ? &how->unsynced : nullptr;
    disk.made = {};
    int e = svc().put(driveC, at, p, n);
    if (how)
        how->made = disk.made;
    disk.expect = nullptr;
    disk.unsynced = nullptr;
    return e;
}

std::string hostfile(const dosfcb* f) { return svc().where(f); }

}  // namespace host

}  // namespace tolvenka
