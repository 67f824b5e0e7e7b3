// The FCB and directory services over the host's files: the shared DOS
// service over a POSIX store.  Drive C: is the root "/"; its current
// directory is kept by the service, never in the process.  A created file
// is written under a hidden temporary name beside the file it becomes.
#include "host.h"
#include "host_io.h"
#include "host_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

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

// The running user's ids, asked only where needed and never kept: a
// process may change them (a test's child becomes nobody).
uid_t myuid() { return ::geteuid(); }
gid_t mygid() { return ::getegid(); }
bool ingroup(gid_t g)
{
    if (g == mygid())
        return true;
    int n = ::getgroups(0, nullptr);
    std::vector<gid_t> v(n > 0 ? size_t(n) : 0);
    n = n > 0 ? ::getgroups(n, v.data()) : 0;
    return n > 0 && std::find(v.begin(), v.begin() + n, g) != v.begin() + n;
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

    // open, fstat (the version), getdents64 until the end, close
    bool list(uint8_t, const std::string& dir,
              const std::function<void(const std::string&, uint8_t)>& each,
              uint64_t* ver) override
    {
        int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

    // One lookup for a plain entry; a link costs the lookup of its target
    // and, in a sticky world-writable directory, of that directory.
    bool stat(uint8_t, const std::string& path, dosfile::info& st) override
    {
        st = {};
        struct stat s;
        if (::lstat(path.c_str(), &s) != 0)
            return gone(errno);
        if (S_ISLNK(s.st_mode)) {
            st.link = true;
            // the kernel's protected-symlinks rule: a link planted by
            // another user is not followed for a create
            struct stat ds;
            if (s.st_uid != myuid() && ::stat(dirof(path).c_str(), &ds) == 0 &&
                (ds.st_mode & S_ISVTX) && (ds.st_mode & S_IWOTH) && s.st_uid != ds.st_uid)
                st.guarded = true;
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
        return add({fd, -1, false, path, {}, {}});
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
        bool ok = o.fd < 0 || ::close(o.fd) == 0;
        o.fd = -1;
        if (!o.made)
            o = {};
        return ok;
    }

    int make(uint8_t, const std::string& path, const dosfile::info* old) override
    {
        std::string final = path;
        if (old && old->link) {
            // replace what the link points to, not the link
            char* real = ::realpath(path.c_str(), nullptr);
            if (!real)
                return -1;
            final = real;
            std::free(real);
        }
        std::string dir = dirof(final);
        std::string base = final.substr(final.rfind('/') + 1);
        int fd = -1, ts = -1;
        std::string tmp;
        for (int tries = 0; fd < 0 && tries < 100; tries++) {
            tmp = join(dir, "." + base + ".tolvenka-" + std::to_string(pid()) + "-" +
                                std::to_string(++seq));
            // listed before it exists, so that no signal can leave it behind
            if ((ts = tmpadd(tmp)) < 0)
                return -1;
            fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                int e = errno;
                tmpdrop(ts);
                ts = -1;
                if (e != EEXIST)
                    break;
            }
        }
        if (fd < 0)
            return -1;
        if (old) {
            // the owner where we may set it (root, or a group of ours) and
            // where it differs; the permissions always
            gid_t g = mygid();
            if ((old->uid != myuid() || old->gid != g) &&
                ::fchown(fd, uid_t(old->uid), gid_t(old->gid)) != 0 && old->gid != g)
                (void)!::fchown(fd, uid_t(-1), gid_t(old->gid));
            if (::fchmod(fd, mode_t(old->mode)) != 0) {
                ::close(fd);
                ::unlink(tmp.c_str());
                tmpdrop(ts);
                return -1;
            }
        }
        return add({fd, ts, true, final, tmp, dir});
    }

    bool sync(int h) override
    {
        return ::fsync(hs[size_t(h)].fd) == 0 || errno == EINVAL;
    }

    // The rename, then the directory synced, so that a replace reported
    // as done survives a crash.
    bool commit(int h) override
    {
        hfile& o = hs[size_t(h)];
        if (::rename(o.tmp.c_str(), o.path.c_str()) != 0)
            return false;
        tmpdrop(o.tslot);
        bool ok = false;
        int dfd = ::open(o.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ok = ::fsync(dfd) == 0 || errno == EINVAL;
            ::close(dfd);
        }
        o = {};
        o.fd = -1;
        return ok;
    }

    void discard(int h) override
    {
        hfile& o = hs[size_t(h)];
        if (o.fd >= 0)
            ::close(o.fd);
        if (o.tslot >= 0) {
            ::unlink(o.tmp.c_str());
            tmpdrop(o.tslot);
        }
        o = {};
        o.fd = -1;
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
        bool used() const { return fd >= 0 || made; }
    };
    std::vector<hfile> hs;
    bool asked = false;
    std::string start;
    unsigned seq = 0;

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
PLATFILES(PLATSAME, host)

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
