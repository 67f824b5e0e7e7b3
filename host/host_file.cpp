// FCB and directory services over a POSIX store.  Drive C: is "/"; the service, never the process, keeps
// its current directory.  A created file is written under a hidden temporary name beside its target.
#include "host.h"
#include "host_io.h"
#include "host_store.h"
#include "host_temp.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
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

// What the run's outputs are made from: the files it read as input, so that no output is more open
// than they are.  Nothing noted (a pipe or a terminal): an output keeps the mode of the file it replaces.
struct source {
    bool known = false, only = false;  // only: named by the program, later reads change nothing
    mode_t mode = 07777;               // the bits every input grants
    uid_t uid = 0;                     // the inputs' owner and group, where they have one
    gid_t gid = 0;
    bool oneuid = true, onegid = true, oneacl = true;
    std::string acl;  // their access list ("" none), where they have one
};
source src;

// fd's access list; "" where it has none or it cannot be read
std::string aclof(int fd)
{
    std::string v(256, '\0');
    ssize_t n = ::fgetxattr(fd, "system.posix_acl_access", v.data(), v.size());
    if (n < 0 && errno == ERANGE && (n = ::fgetxattr(fd, "system.posix_acl_access", nullptr, 0)) > 0) {
        v.resize(size_t(n));
        n = ::fgetxattr(fd, "system.posix_acl_access", v.data(), v.size());
    }
    v.resize(n > 0 ? size_t(n) : 0);
    return v;
}

// Whether anyone but the running user and root may write the folder d.
bool othersmaywrite(const struct stat& d)
{
    return (d.st_mode & (S_IWGRP | S_IWOTH)) || (d.st_uid != myuid() && d.st_uid != 0 && (d.st_mode & S_IWUSR));
}

// Where path leads: through each symbolic link of the running user or root; through another user's
// (which could lead anywhere, to root's files) only in an earlier part of the path, and there only
// where the folder holding it no one else may write.  path itself where it holds no link; "" (said why,
// errno set) where refused, and where the last part is a link to nothing.  A part that cannot be
// looked at is left for the call that uses the path to fail on.
[[gnu::cold]] std::string walk(const std::string& path)
{
    std::vector<std::string> rest;  // the parts still to walk, the next one last
    auto push = [&rest](const std::string& p) {
        for (size_t e = p.size(), b; e > 0; e = b) {
            b = p.rfind('/', e - 1);
            b = b == std::string::npos ? 0 : b;
            std::string c = p.substr(b ? b + 1 : p[0] == '/', e - (b ? b + 1 : p[0] == '/'));
            if (!c.empty() && c != ".")
                rest.push_back(c);
            if (!b)
                break;
        }
    };
    push(path);
    std::string done = path[0] == '/' ? "/" : ".";
    bool moved = false, lastlink = false;  // lastlink: the last part is a link's target
    for (int hops = 0; !rest.empty();) {
        std::string c = std::move(rest.back()), at = join(done, c);
        rest.pop_back();
        struct stat s;
        if (c == "..") {  // done holds no link: its parent by its text
            std::string last = done.substr(done.rfind('/') + 1);
            done = done == "/" ? done : last == "." || last == ".." ? at : dirof(done);
            continue;
        }
        if (::lstat(at.c_str(), &s) != 0 || !S_ISLNK(s.st_mode)) {
            if (rest.empty() && lastlink && errno == ENOENT)
                return {};  // a link to nothing: not made anew where it leads
            done = at;
            continue;
        }
        struct stat d;
        if (s.st_uid != myuid() && s.st_uid != 0 &&
            (rest.empty() || ::stat(done.c_str(), &d) != 0 || othersmaywrite(d))) {
            report(at, "a symbolic link of another user (uid " + std::to_string(s.st_uid) + "), not followed");
            errno = EACCES;
            return {};
        }
        char to[PATH_MAX];
        ssize_t n = ::readlink(at.c_str(), to, sizeof to);
        if (n <= 0 || size_t(n) >= sizeof to || ++hops >= 40) {
            errno = n <= 0 ? errno : size_t(n) >= sizeof to ? ENAMETOOLONG : ELOOP;
            return {};
        }
        lastlink = rest.empty();
        push(std::string(to, size_t(n)));
        if (to[0] == '/')
            done = "/";
        moved = true;
    }
    return moved ? done : path;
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

// A file system that keeps no modes or attributes (FAT; cp writes there without them) is no failure,
// on a file of the running user's: e, the failing call's errno value, is kept in errno.
bool nomodes(int fd, int e)
{
    struct stat s;
    bool r = (e == ENOSYS || e == EPERM || e == EOPNOTSUPP) && ::fstat(fd, &s) == 0 && s.st_uid == myuid();
    errno = e;
    return r;
}

bool setmode(int fd, mode_t m) { return ::fchmod(fd, m) == 0 || nomodes(fd, errno); }

// The replaced file's owner and group onto fd where the running user may give them (root, or a group
// of ours), each only where the input has it too: a file planted at the output's name keeps no owner.
void keepowner(int fd, const dosfile::info& old)
{
    uid_t u = !src.known || (src.oneuid && src.uid == old.uid) ? uid_t(old.uid) : uid_t(-1);
    gid_t g = !src.known || (src.onegid && src.gid == old.gid) ? gid_t(old.gid) : gid_t(-1);
    if ((u == uid_t(-1) || u == myuid()) && (g == gid_t(-1) || g == mygid()))
        return;
    if (::fchown(fd, u, g) != 0 && g != gid_t(-1) && g != mygid())
        (void)!::fchown(fd, uid_t(-1), g);
}

// A replacement's mode: the old file's, but no bit for its group or others that the input does not grant
// (its owner's are the old file's: a read-only input must not make the output one); a group that is not
// the input's gets only what the input grants everyone.
mode_t keptmode(int fd, const dosfile::info& old)
{
    mode_t m = mode_t(old.mode);
    if (!src.known)
        return m;
    m &= src.mode | S_IRWXU;
    struct stat s;
    if (::fstat(fd, &s) != 0 || !src.onegid || s.st_gid != src.gid)
        m &= mode_t(~070) | (src.mode & 7) << 3;
    return m;
}

// In a sticky folder a file of another user at an output's name is not replaced, as the kernel's
// protected_regular refuses to open one (a rename would get past it).  True, said why, where refused.
// (insticky: whether it is such a file, unsaid)
bool insticky(const std::string& file, uint32_t uid)
{
    struct stat d;
    return uid != myuid() && ::stat(dirof(file).c_str(), &d) == 0 && (d.st_mode & S_ISVTX);
}

bool shared(const std::string& file, uint32_t uid)
{
    if (!insticky(file, uid))
        return false;
    report(file, "belongs to another user in a shared folder; not replaced");
    errno = EACCES;
    return true;
}

// Whether the access list v grants no one more than the input does: it is the input's own, or no named
// user or group gets (under its mask and the input's group bits) more than the input grants everyone.
bool aclwithin(const std::string& v)
{
    if (!src.known || (src.oneacl && src.acl == v))
        return true;
    auto tag = [&](size_t at) { return unsigned(uint8_t(v[at]) | uint8_t(v[at + 1]) << 8); };
    unsigned mask = 7, grp = src.mode >> 3 & 7, every = src.mode & 7;
    for (size_t at = 4; at + 8 <= v.size(); at += 8)
        if (tag(at) == 0x10)
            mask = uint8_t(v[at + 2]) & 7u;
    for (size_t at = 4; at + 8 <= v.size(); at += 8)
        if ((tag(at) == 2 || tag(at) == 8) && (uint8_t(v[at + 2]) & mask & grp & ~every))
            return false;
    return true;
}

// The replaced file's access list, user.* attributes and SELinux label onto fd, as sed -i keeps them;
// never security.capability: the kernel drops it on a write, and new content must not regain it.  The
// label only where the user may set it; the access list only where it grants no more than the input
// (else dropped, said so).  False, said why, where an access list or user attribute cannot be kept:
// the new file would lose what it carried.
[[gnu::cold]] bool copyattrs(const std::string& from, int fd, std::string& names, ssize_t n)
{
    while (n < 0 && errno == ERANGE) {
        if ((n = ::llistxattr(from.c_str(), nullptr, 0)) < 0)
            break;
        names.resize(size_t(n) + 64);
        n = ::llistxattr(from.c_str(), names.data(), names.size());
    }
    if (n < 0) {
        report(from, std::string("its attributes cannot be read: ") + std::strerror(errno));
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
        if (got && acl && !aclwithin(v)) {
            report(from, "its access list grants more than the input's mode; not kept");
            continue;
        }
        if ((!got && errno == ENODATA) || (got && ::fsetxattr(fd, nm, v.data(), v.size(), 0) == 0) || label ||
            (got && nomodes(fd, errno)))
            continue;  // gone meanwhile, kept, a label the user may not set, or a file system without
        report(from, std::string(acl ? "its access list" : nm) + " cannot be kept: " + std::strerror(errno));
        return false;
    }
    return true;
}

bool keepattrs(const std::string& from, int fd)
{
    char some[256];
    ssize_t n = ::llistxattr(from.c_str(), some, sizeof some);
    if (n == 0 || (n < 0 && (errno == ENOTSUP || errno == ENOSYS || errno == ENOENT)))
        return true;  // none, as most files have, none kept there, or gone meanwhile (commit looks again)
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
    if (!setmode(fd, mode_t(mode)))
        return false;
    if (extended && ::fsetxattr(fd, "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 &&
        !nomodes(fd, errno)) {
        report(dir, std::string("its default access list cannot be given: ") + std::strerror(errno));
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
        return setmode(fd, newmode());
    std::string acl(some, size_t(n));
    return inherit(dir, acl, fd);
}

void fill(dosfile::info& st, const struct stat& s);

// Whether a's name came after b's, by change time.  A tie counts as later: the other run may have made
// its one look already and kept its name, and two runs that both yield fail rather than leave two.
bool later(const std::string& a, const std::string& b)
{
    struct stat x, y;
    if (::lstat(a.c_str(), &x) != 0 || ::lstat(b.c_str(), &y) != 0)
        return false;
    auto t = [](const struct stat& s) { return std::pair(s.st_ctim.tv_sec, s.st_ctim.tv_nsec); };
    return t(x) >= t(y);
}

// Whether the file at path is still the one id was taken of.
bool stillours(const std::string& path, const struct stat& id)
{
    struct stat s;
    return ::lstat(path.c_str(), &s) == 0 && s.st_dev == id.st_dev && s.st_ino == id.st_ino;
}

// Runs that linked one output under different spellings: each renames its own onto the least other it
// sees (dropping its name in that step) until none is left or its own is gone (moved by another run).
// One name remains whatever the order, and no run waits on another's lock.  This is a new output's one
// reading of its folder (alike(): no 8.3 form, no copy of an entry).  0 where the run keeps a name; else
// its own name is taken back out (while it is ours, by id's device and inode) and the commit fails:
// EEXIST where the other spelling may not be replaced; EPERM, stays set to the other's name, where a
// rename may not replace another user's name (a sticky folder) and this run's came later; else the
// errno of a reading of the folder that failed.
[[gnu::cold]] int yield(const std::string& dir, std::string mine, const struct stat& id, std::string& stays)
{
    std::string own = mine.substr(mine.rfind('/') + 1);
    char k[11];
    if (!dosname::form83(own, k))
        return 0;
    for (int round = 0; round < 8; round++) {
        // ours taken back out, while it is ours
        auto drop = [&] { return stillours(mine, id) && ::unlink(mine.c_str()) == 0; };
        // a folder that cannot be read cannot tell whether another spelling is there: ours goes
        auto unread = [&] {
            int e = errno ? errno : EIO;
            drop();
            return e;
        };
        DIR* d = ::opendir(dir.c_str());
        if (!d)
            return unread();
        std::string other;
        errno = 0;
        while (dirent* e = ::readdir(d)) {
            std::string_view nm(e->d_name);
            struct stat s;
            if (nm == own || !dosname::alike(nm, own) ||
                (e->d_type != DT_REG && (e->d_type != DT_UNKNOWN || ::fstatat(dirfd(d), e->d_name, &s, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(s.st_mode))))
                continue;
            if (other.empty() || nm < other)
                other = nm;
            errno = 0;
        }
        if (errno) {
            int e = unread();
            ::closedir(d);
            return e;
        }
        ::closedir(d);
        if (other.empty())
            return 0;
        std::string to = join(dir, other);
        struct stat s;
        dosfile::info inf;
        bool there = ::lstat(to.c_str(), &s) == 0;
        if (there && insticky(to, s.st_uid)) {
            // another user's spelling in a sticky folder: the later name goes, the earlier one stays
            if (!later(mine, to))
                return 0;
            drop();
            stays = to;
            return EPERM;
        }
        if (there && (fill(inf, s), !dosfile::replaceable(inf))) {
            drop();
            return EEXIST;
        }
        if (::rename(mine.c_str(), to.c_str()) != 0) {
            if ((errno != EPERM && errno != EACCES) || !later(mine, to) || !drop())
                return 0;
            stays = to;
            return EPERM;
        }
        mine = to;
        own = other;
    }
    return 0;
}

// Whether s is still the file of identity id as far as a lookup tells (the hash is looked at once it is
// exchanged out).
bool sameas(const struct stat& s, const fileid& id)
{
    return uint64_t(s.st_dev) == id.dev && uint64_t(s.st_ino) == id.ino && uint64_t(s.st_size) == id.size &&
           s.st_mtim.tv_sec == id.sec && s.st_mtim.tv_nsec == id.nsec;
}

// A brief name left, told: by req to its caller, else on standard error.  kept: another writer's.
[[gnu::cold]] void left(const std::string& to, const swapping& sw, int e, dosfile::putreq* req)
{
    if (req) {
        (e ? req->kept : req->left) = sw.left;
        req->lefterr = e ? 0 : sw.lefterr;
        return;
    }
    std::string shown = showtext(sw.left, {}, stderr);
    report(to, e ? "changed by someone else at the last moment; their file is kept as " + shown
              : "written, but the file it replaced is left as " + shown + ": " + std::strerror(sw.lefterr));
}

// t exchanged with s, the regular file at to, which comes out looked at: with req's identity it must
// be that file, else that file or another writer's regular file (replaced as by any writer; a
// directory put in meanwhile is not).  0, or an errno value (ESTALE: what came out is put back, or
// kept where it cannot be).
int swapin(tempfile& t, const std::string& to, const struct stat& s, dosfile::putreq* req)
{
    swapping sw;
    sw.dev = uint64_t(s.st_dev);
    sw.ino = uint64_t(s.st_ino);
    sw.expect = req ? req->expect : nullptr;
    sw.any = !sw.expect;
    sw.made = req ? &req->made : nullptr;
    int e = tmpswap(t, to, sw);
    if (!sw.left.empty())
        left(to, sw, e, req);
    else if (e == ESTALE && !req)
        report(to, "changed by someone else at the last moment; not written");
    return e;
}

// t named to: exchanged with the file there, or linked where the name is new (fresh, set where it turns
// out so).  0, or an errno value (ESTALE: not the file req expects).
int place(tempfile& t, const std::string& to, bool& fresh, dosfile::putreq* req)
{
    const fileid* want = req ? req->expect : nullptr;
    struct stat s = {};
    int e = fresh && !want ? ENOENT : ::lstat(to.c_str(), &s) == 0 ? 0 : errno;
    if (want && (want->ino ? e || !sameas(s, *want) : !e))
        return ESTALE;
    if (fresh)
        e = ENOENT;
    else if (!e && !S_ISREG(s.st_mode)) {
        report(to, "taken meanwhile by what may not be replaced");
        return EEXIST;
    } else if (!e)
        e = swapin(t, to, s, req);
    // a name the service looked up: only while it is there, else as new
    if (e != ENOENT)
        return e;
    fresh = true;
    fileid* made = req ? &req->made : nullptr;
    e = tmplink(t, to, made);
    if (e == EEXIST && want)
        return ESTALE;
    if (e == EEXIST)  // that spelling made meanwhile: replaced, as by any writer
        e = tmprename(t, to, made);
    return e;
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
        int fd = ::open(local(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
        std::string at = local(path);
        if (::lstat(at.c_str(), &s) != 0)
            return gone(errno);
        if (S_ISLNK(s.st_mode)) {
            st.link = true;
            if (::stat(at.c_str(), &s) != 0)
                return gone(errno);
        }
        fill(st, s);
        return true;
    }

    bool enter(uint8_t, const std::string& dir) override
    {
        struct stat s;
        return ::stat(local(dir).c_str(), &s) == 0 && S_ISDIR(s.st_mode);
    }

    // Through links only as walk allows, never waiting on a FIFO; the file read is an input.
    int open(uint8_t, const std::string& path, dosfile::info& st) override
    {
        std::string at = local(path);
        int fd = openread(at.c_str());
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
        f.path = at;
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
        std::string final = walk(local(path));
        if (final.empty() || (old && shared(final, old->uid)))
            return -1;
        hfile f;
        if (int e = tmpbeside(f.t, final)) {
            if (e == EEXIST)
                report(f.t.dir, "no free temporary name for " + final.substr(final.rfind('/') + 1));
            errno = e;
            return -1;
        }
        if (old)
            keepowner(f.t.fd, *old);
        std::string base = final.substr(final.rfind('/') + 1);
        if (tmpsdir == f.t.dir)
            tmpsweep(f.t.dir, base, &tmps, &f.t);
        else if (!f.t.path.empty())
            tmpsweep(f.t.dir, base, nullptr, &f.t);
        f.made = true;
        f.path = final;
        f.mode = old ? keptmode(f.t.fd, *old) : 0;
        f.from = old ? final : "";
        return add(std::move(f));
    }

    bool sync(int h) override
    {
        return ::fsync(hs[size_t(h)].t.fd) == 0 || errno == EINVAL;
    }

    // The old file's attributes and mode, or a new file's, go on only once the data is all there (the
    // folder's sync makes them durable with the name).  A new name is linked, never over a file, then
    // yield(); a replacement is exchanged with the file looked up just before, and what came out is
    // looked at.  Once named the file is written: a failed folder sync warns (or is req's to tell) and
    // the commit stands.
    bool commit(int h, const std::function<std::string(bool&)>& name, dosfile::putreq* req) override
    {
        hfile& o = hs[size_t(h)];
        int fd = o.t.fd;
        if (o.from.empty() ? !newperms(o.t.dir, fd) : !keepattrs(o.from, fd) || !setmode(fd, o.mode))
            return false;
        bool fresh = o.from.empty();
        errno = 0;
        std::string to = local(name ? name(fresh) : o.path);
        if (to.empty()) {
            // the folder's reading failed (its own reason), or what is there now may not be replaced
            int e = errno;
            report(e ? o.t.dir : o.path, e ? std::strerror(e) : "taken meanwhile by what may not be replaced");
            errno = e ? e : EEXIST;
            return false;
        }
        std::string dir = o.t.dir;
        struct stat id = {};
        if (name)
            ::fstat(fd, &id);  // for yield(), should the name turn out new: what is still ours
        if (int e = place(o.t, to, fresh, req)) {
            errno = e;
            return false;
        }
        o = {};
        // a new name's one look at its folder, which may fail the commit
        if (std::string stays; int ye = fresh && name ? yield(dir, to, id, stays) : 0) {
            if (!stays.empty())
                report(stays, "belongs to another user in a shared folder; not replaced");
            else if (ye == EEXIST)
                report(to, "taken meanwhile by what may not be replaced");
            else
                report(dir, std::strerror(ye));
            errno = ye;
            return false;
        }
        if (int se = syncdir(dir)) {
            if (req)
                req->unsynced = se;
            else
                report(to, std::string("written, but its folder could not be synced: ") + std::strerror(se));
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

    // A path of the drive as the calls take it: one longer than they take (a working folder past
    // PATH_MAX), relative to the process's folder, which the platform never changes.
    std::string local(const std::string& p)
    {
        if (p.size() < PATH_MAX)
            return p;
        std::string d;
        home(driveC, d);
        return p == start ? "." : p.size() > start.size() && p.compare(0, start.size(), start) == 0 && p[start.size()] == '/' ? p.substr(start.size() + 1) : p;
    }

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
    errno = 0;
    final = walk(at);
    if (!final.empty() && old.kind != dosfile::knone && shared(final, old.uid))
        final.clear();
    return final.empty() ? (errno ? errno : ENOENT) : 0;
}

void madefrom(int fd, bool only)
{
    struct stat s;
    if (::fstat(fd, &s) != 0 || !S_ISREG(s.st_mode) || (src.only && !only))
        return;
    std::string acl = aclof(fd);
    if (!src.known || only) {
        src = {true, only, mode_t(s.st_mode & 07777), s.st_uid, s.st_gid, true, true, true, acl};
        return;
    }
    src.mode &= s.st_mode;
    src.oneuid = src.oneuid && src.uid == s.st_uid;
    src.onegid = src.onegid && src.gid == s.st_gid;
    src.oneacl = src.oneacl && src.acl == acl;
}

namespace {

// -1 with errno as it was, fd closed
int fail(int fd)
{
    int e = errno;
    if (fd >= 0)
        ::close(fd);
    errno = e;
    return -1;
}

}  // namespace

int openread(const char* path, bool input)
{
    if (!*path) {
        errno = ENOENT;
        return -1;
    }
    std::string at = walk(path);
    int fd = at.empty() ? -1 : ::open(at.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat s;
    if (fd < 0 || ::fstat(fd, &s) != 0)
        return fail(fd);
    if (S_ISFIFO(s.st_mode) && s.st_uid != myuid() && s.st_uid != 0) {
        report(at, "a FIFO of another user (uid " + std::to_string(s.st_uid) + "), not read");
        errno = EACCES;
        return fail(fd);
    }
    if (S_ISFIFO(s.st_mode)) {
        // one's own: its writer awaited, as any reader awaits it, on this descriptor (a second open
        // would wait for ever for a writer that came and went already).  A reader opened without
        // blocking is told nothing until a writer has come since: bytes, or its hangup.
        struct pollfd p = {fd, POLLIN, 0};
        while (::poll(&p, 1, -1) < 0)
            if (errno != EINTR)
                return fail(fd);
    }
    int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)
        return fail(fd);
    if (fd >= 0 && input)
        madefrom(fd);
    return fd;
}

int putfile(const char* path, const uint8_t* p, size_t n, putreq* req)
{
    std::string at;
    if (int e = storepath(path, at))
        return e;
    return svc().put(driveC, at, p, n, req);
}

std::string hostfile(const dosfcb* f) { return svc().where(f); }

}  // namespace host

}  // namespace tolvenka
