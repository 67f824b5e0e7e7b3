// The FCB and directory services over the host's files.  Drive C: is the
// root "/"; its current directory is kept here, never in the process.  An
// open fcb names a slot of the open-file table through its reserved bytes;
// a created file is written under a hidden temporary name and takes its
// real name when it is closed.
#include "dosname.h"
#include "host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

namespace host {

namespace {

constexpr uint8_t driveC = 3;

// the current directory of C:, absolute; empty when unknown
std::string cwd;
bool cwdset;

void* dta;

bool cwdready()
{
    if (!cwdset) {
        cwdset = true;
        if (char* p = ::getcwd(nullptr, 0)) {
            cwd = p;
            std::free(p);
        }
    }
    return !cwd.empty();
}

bool drvok(uint8_t d) { return d == driveC; }
bool fcbdrive(const dosfcb* f) { return f->drive == 0 || f->drive == driveC; }

std::string join(const std::string& dir, const std::string& name)
{
    return dir == "/" ? "/" + name : dir + "/" + name;
}

dosname::spellbook spells;
using dosname::name11;

// ---- directory listing

enum { kreg = 1, kdir, kother };

struct hent {
    std::string name;
    int kind;
};

int kindof(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    return S_ISREG(st.st_mode) ? kreg : S_ISDIR(st.st_mode) ? kdir : kother;
}

// The entries of dir whose names have an 8.3 form, in byte order.
std::vector<hent> list83(const std::string& dir)
{
    std::vector<hent> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return out;
    while (struct dirent* e = ::readdir(d)) {
        char n[11];
        std::string name = e->d_name;
        if (!dosname::form83(name, n))
            continue;
        int k = e->d_type == DT_REG   ? kreg
                : e->d_type == DT_DIR ? kdir
                                      : kindof(join(dir, name));
        if (k)
            out.push_back({name, k});
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(), [](const hent& a, const hent& b) { return a.name < b.name; });
    return out;
}

std::vector<std::string> regulars(const std::vector<hent>& ents)
{
    std::vector<std::string> out;
    for (auto& e : ents)
        if (e.kind == kreg)
            out.push_back(e.name);
    return out;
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

// ---- open files

struct ofile {
    bool used;
    int fd;
    uint32_t check;
    char n11[11];
    // created files: the temporary and the name it takes at close
    bool created;
    int tslot;
    std::string tmp;
    std::string final;
    bool dev;  // the printer device, PRN: no disk file behind it
};
std::vector<ofile> files;

uint32_t newcheck()
{
    static uint32_t seed = std::random_device{}();
    static uint32_t n;
    uint32_t v = (seed ^ (++n * 0x9E3779B9u)) | 1u;
    return v;
}

ofile* slotfor(dosfcb* f)
{
    size_t i = 0;
    while (i < files.size() && files[i].used)
        i++;
    if (i == files.size()) {
        if (files.size() >= 0xFFFF)
            return nullptr;
        files.push_back({});
    }
    ofile& o = files[i];
    o = {};
    o.used = true;
    o.fd = -1;
    o.tslot = -1;
    o.check = newcheck();
    name11(f, o.n11);
    dosname::puttoken(f, uint16_t(i), o.check);
    return &o;
}

// The open file f names, or null for a stale or forged reserved field.
ofile* lookup(const dosfcb* f) { return dosname::findtoken(files, f); }

void setopened(dosfcb* f, uint32_t size, std::time_t mtime)
{
    f->drive = driveC;
    put16(f->curblk, 0);
    put16(f->recsize, 128);
    put32(f->fsize, size);
    put16(f->date, dosname::dosdate(mtime));
    put16(f->time, dosname::dostime(mtime));
}

uint32_t clamp32(off_t n) { return n > off_t(0xFFFFFFFF) ? 0xFFFFFFFFu : uint32_t(n); }

// whole transfers, retried over interruptions and short counts
template <class P, class Op>
size_t whole(int fd, uint64_t off, P p, size_t n, Op op)
{
    size_t done = 0;
    while (done < n) {
        ssize_t r = op(fd, p + done, n - done, off_t(off + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        done += size_t(r);
    }
    return done;
}

struct hostio : dosname::fileio {
    int fd;
    explicit hostio(int d) : fd(d) {}
    size_t read(uint64_t off, uint8_t* p, size_t n) override { return whole(fd, off, p, n, ::pread); }
    size_t write(uint64_t off, const uint8_t* p, size_t n) override
    {
        return whole(fd, off, p, n, ::pwrite);
    }
    bool trunc(uint64_t len) override { return ::ftruncate(fd, off_t(len)) == 0; }
};

dosres xfer(dosfcb* f, uint16_t cx, bool write, bool advance)
{
    ofile* o = lookup(f);
    if (!o)
        return {1, 0};
    if (o->dev)
        return write ? dosname::devwrite(f, cx, static_cast<const uint8_t*>(dta), prnchar)
                     : dosres{1, 0};
    hostio io(o->fd);
    return dosname::xfer(f, cx, write, advance, static_cast<uint8_t*>(dta), io,
                         std::time(nullptr));
}

bool scanone(const std::string& dir, const std::string& name)
{
    return kindof(join(dir, name)) == kdir;
}

std::vector<std::string> subdirs(const std::string& dir)
{
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (struct dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == "..")
                continue;
            if (e->d_type == DT_DIR || ((e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) &&
                                        kindof(join(dir, n)) == kdir))
                out.push_back(n);
        }
        ::closedir(d);
    }
    return out;
}

uint8_t search(dosfcb* f, size_t from)
{
    if (!fcbdrive(f) || !cwdready() || !dta)
        return 0xFF;
    char pat[11];
    name11(f, pat);
    std::vector<std::string> names = dosname::findable(regulars(list83(cwd)));
    for (size_t i = from; i < names.size(); i++) {
        char n[11];
        dosname::form83(names[i], n);
        if (!dosname::match(pat, n))
            continue;
        struct stat st;
        if (::stat(join(cwd, names[i]).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        auto* out = static_cast<uint8_t*>(dta);
        uint8_t attr = 0x20 | ((st.st_mode & S_IWUSR) ? 0 : 0x01);
        dosname::putfound(f, out, driveC, n, attr, st.st_mtime, clamp32(st.st_size), uint32_t(i + 1));
        // the found block opens the very file found
        char sp[11];
        dosname::spell(names[i], sp);
        spells.remember(reinterpret_cast<dosfcb*>(out), sp);
        return 0;
    }
    put32(f->resv + 4, uint32_t(names.size()));
    return 0xFF;
}

std::string dirof(const std::string& path)
{
    size_t s = path.rfind('/');
    return s == 0 ? "/" : path.substr(0, s);
}

}  // namespace

uint8_t parse(const char* text, dosfcb* f)
{
    char sp[11];
    uint8_t r = dosname::parse(text, f, drvok, sp);
    spells.remember(f, sp);
    return r;
}

uint8_t open(dosfcb* f)
{
    if (!fcbdrive(f) || f->name[0] == ' ' || !cwdready())
        return 0xFF;
    char n[11];
    name11(f, n);
    std::vector<std::string> regs = regulars(list83(cwd));
    int i = dosname::pick(regs, n, spells.spelt(f));
    if (i < 0)
        return 0xFF;
    std::string path = join(cwd, regs[size_t(i)]);
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0xFF;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return 0xFF;
    }
    ofile* o = slotfor(f);
    if (!o) {
        ::close(fd);
        return 0xFF;
    }
    o->fd = fd;
    setopened(f, clamp32(st.st_size), st.st_mtime);
    return 0;
}

uint8_t create(dosfcb* f)
{
    char n[11];
    name11(f, n);
    if (!fcbdrive(f) || !dosname::plain(n) || !cwdready())
        return 0xFF;
    if (dosname::isprn(n)) {
        ofile* o = slotfor(f);
        if (!o)
            return 0xFF;
        o->dev = true;
        setopened(f, 0, std::time(nullptr));
        return 0;
    }
    std::vector<hent> ents = list83(cwd);
    for (auto& e : ents) {
        char k[11];
        dosname::form83(e.name, k);
        if (e.kind != kreg && std::memcmp(k, n, 11) == 0)
            return 0xFF;  // a directory (or device) of that name
    }
    std::vector<std::string> regs = regulars(ents);
    int i = dosname::pick(regs, n, spells.spelt(f));
    std::string final;
    bool keep = false;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    if (i >= 0) {
        final = join(cwd, regs[size_t(i)]);
        struct stat st;
        if (::lstat(final.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            // replace what the link points to, not the link
            char* real = ::realpath(final.c_str(), nullptr);
            if (!real)
                return 0xFF;
            final = real;
            std::free(real);
        }
        if (::stat(final.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            ::access(final.c_str(), W_OK) != 0)
            return 0xFF;
        keep = true;
        mode = st.st_mode & 07777;
        uid = st.st_uid;
        gid = st.st_gid;
    } else {
        final = join(cwd, dosname::hostname(n, spells.spelt(f)));
    }

    std::string dir = dirof(final);
    std::string base = final.substr(final.rfind('/') + 1);
    static unsigned seq;
    int fd = -1, ts = -1;
    std::string tmp;
    for (int tries = 0; fd < 0 && tries < 100; tries++) {
        tmp = join(dir, "." + base + ".tolvenka-" + std::to_string(::getpid()) + "-" +
                            std::to_string(++seq));
        // listed before it exists, so that no signal can leave it behind
        if ((ts = tmpadd(tmp)) < 0)
            return 0xFF;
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
        return 0xFF;
    ofile* o = slotfor(f);
    // the owner where we may set it (root, or a group of ours); the
    // permissions always
    if (keep && o && ::fchown(fd, uid, gid) != 0)
        (void)!::fchown(fd, uid_t(-1), gid);
    if (!o || (keep && ::fchmod(fd, mode) != 0)) {
        if (o)
            o->used = false;
        ::close(fd);
        ::unlink(tmp.c_str());
        tmpdrop(ts);
        return 0xFF;
    }
    o->fd = fd;
    o->created = true;
    o->tslot = ts;
    o->tmp = tmp;
    o->final = final;
    setopened(f, 0, std::time(nullptr));
    return 0;
}

uint8_t close(dosfcb* f)
{
    ofile* o = lookup(f);
    if (!o)
        return 0xFF;
    if (o->dev) {
        *o = {};
        f->resv[0] = 0;
        return 0;
    }
    bool ok = true;
    // a delayed write error must not cost the file it replaces
    if (o->created && ::fsync(o->fd) != 0 && errno != EINVAL)
        ok = false;
    if (::close(o->fd) != 0)
        ok = false;
    if (o->created) {
        if (ok)
            ok = ::rename(o->tmp.c_str(), o->final.c_str()) == 0;
        if (!ok)
            ::unlink(o->tmp.c_str());
        tmpdrop(o->tslot);
    }
    *o = {};
    f->resv[0] = 0;
    return ok ? 0 : 0xFF;
}

void setdta(void* buf) { dta = buf; }

dosres blkread(dosfcb* f, uint16_t cx) { return xfer(f, cx, false, true); }
dosres blkwrite(dosfcb* f, uint16_t cx) { return xfer(f, cx, true, true); }
uint8_t recread(dosfcb* f) { return xfer(f, 1, false, false).al; }
uint8_t recwrite(dosfcb* f) { return xfer(f, 1, true, false).al; }

uint8_t srchfirst(dosfcb* f) { return search(f, 0); }

uint8_t srchnext(dosfcb* f)
{
    if (f->resv[0] != dosname::tagsrch)
        return 0xFF;
    return search(f, get32(f->resv + 4));
}

uint8_t getdrive() { return driveC - 1; }

bool getcwd(uint8_t dl, std::string& dir)
{
    // a '\' inside a host name would lead a change back somewhere else
    if ((dl != 0 && dl != driveC) || !cwdready() || cwd.find('\\') != std::string::npos)
        return false;
    dir = dosname::dospath(cwd);
    return true;
}

bool chdir(const char* path)
{
    if (!path || !*path)
        return false;
    bool rel = !(path[0] == '/' || path[0] == '\\' ||
                 (path[0] && path[1] == ':' && (path[2] == '/' || path[2] == '\\')));
    if (!cwdready() && rel)
        return false;
    uint8_t d;
    std::string out;
    if (!dosname::resolve(cwd, path, d, out, scanone, subdirs))
        return false;
    if ((d != 0 && d != driveC) || kindof(out) != kdir)
        return false;
    cwd = out;
    return true;
}

}  // namespace host
