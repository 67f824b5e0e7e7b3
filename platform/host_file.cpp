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
// Set on the first attempt even if it fails, so the process's directory is asked for once. After a
// failure only a chdir to a rooted path fills cwd.
bool cwdset;

// Borrowed from the caller of setdta, with no size known here: it must hold cx times the record
// size for a transfer.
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

void name11(const dosfcb* f, char* n)
{
    std::memcpy(n, f->name, 8);
    std::memcpy(n + 8, f->ext, 3);
}

// The root already ends in a slash, so "/" and "a" give "/a", not "//a".
std::string join(const std::string& dir, const std::string& name)
{
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// ---- the spelling each fcb was parsed (or found) with

struct spelling {
    // Compared as an address and never followed, so an entry may outlive its fcb; n11 tells
    // whether the name is still the one recorded.
    const dosfcb* f;
    char n11[11];
    char sp[11];
};
// Used as a ring: a new fcb takes the next entry, and the 33rd replaces the first.
spelling spells[32];
unsigned nspell;

void remember(const dosfcb* f, const char* sp)
{
    spelling* s = nullptr;
    for (auto& e : spells)
        if (e.f == f)
            s = &e;
    if (!s)
        s = &spells[nspell++ % 32];
    s->f = f;
    name11(f, s->n11);
    std::memcpy(s->sp, sp, 11);
}

// The spelling of f's name, while the name is the one parsed.
const char* spelt(const dosfcb* f)
{
    char n[11];
    name11(f, n);
    for (auto& e : spells)
        if (e.f == f && std::memcmp(e.n11, n, 11) == 0)
            return e.sp;
    return nullptr;
}

// ---- directory listing

enum { kreg = 1, kdir, kother };

struct hent {
    std::string name;
    int kind;
};

// stat follows links, so a link to a regular file counts as regular. 0 means the path can't be
// examined, as with a dangling link, and list83 leaves it out.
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
        // A link or an unknown type passes neither test and costs a stat.
        int k = e->d_type == DT_REG   ? kreg
                : e->d_type == DT_DIR ? kdir
                                      : kindof(join(dir, name));
        if (k)
            out.push_back({name, k});
    }
    ::closedir(d);
    // readdir promises no order, and srchnext resumes by position in this list, so the order must
    // repeat from call to call.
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
// Strings from strdup, owned by the table; null marks a free entry. tmpclean can walk it without
// allocating.
char* volatile tmptab[maxtmp];

void tmpclean()
{
    for (int i = 0; i < maxtmp; i++)
        if (char* p = tmptab[i])
            ::unlink(p);
}

// Gives the entry's index, or -1 when the table is full or strdup fails; create then removes the
// file it made.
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
    // The entry is cleared before the string is freed, so a tmpclean that starts between the two
    // steps finds null, not a freed path.
    char* p = tmptab[i];
    tmptab[i] = nullptr;
    std::free(p);
}

// ---- open files

struct ofile {
    bool used;
    int fd;
    // Drawn anew by slotfor for each opening and copied into the fcb, to tell apart an fcb left
    // from an earlier use of the slot.
    uint32_t check;
    char n11[11];
    // created files: the temporary and the name it takes at close
    bool created;
    int tslot;
    std::string tmp;
    std::string final;
};
// Slots are reused and the vector never shrinks, so an index stays in range. A push_back may move
// the elements, so no ofile pointer may be held across slotfor.
std::vector<ofile> files;

uint32_t newcheck()
{
    static uint32_t seed = std::random_device{}();
    static uint32_t n;
    // The low bit is set, so a check is never zero.
    uint32_t v = (seed ^ (++n * 0x9E3779B9u)) | 1u;
    return v;
}

// Takes the first free slot or appends one, then stamps f with the tag, index and check that
// lookup needs. The index has to fit the 16 bits at resv + 2, so a full table of 0xFFFF slots
// answers null. The caller still has to set fd.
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
    f->resv[0] = dosname::tagfile;
    f->resv[1] = 0;
    put16(f->resv + 2, uint16_t(i));
    put32(f->resv + 4, o.check);
    return &o;
}

// The open file f names, or null for a stale or forged reserved field.
ofile* lookup(const dosfcb* f)
{
    if (f->resv[0] != dosname::tagfile || f->resv[1] != 0)
        return nullptr;
    size_t i = get16(f->resv + 2);
    if (i >= files.size())
        return nullptr;
    ofile& o = files[i];
    char n[11];
    name11(f, n);
    // Only the contents of f count, so a copy of an open fcb works as well as the original, while
    // a changed name cuts it off from the file.
    if (!o.used || o.check != get32(f->resv + 4) || std::memcmp(o.n11, n, 11) != 0)
        return nullptr;
    return &o;
}

// The record size goes back to 128 here, so a caller who wants another must set it after open or
// create. currec and randrec stay as they were.
void setopened(dosfcb* f, uint32_t size, std::time_t mtime)
{
    f->drive = driveC;
    put16(f->curblk, 0);
    put16(f->recsize, 128);
    put32(f->fsize, size);
    put16(f->date, dosname::dosdate(mtime));
    put16(f->time, dosname::dostime(mtime));
}

// A file of 5 GB is reported as 0xFFFFFFFF, not as its size modulo 4 GB.
uint32_t clamp32(off_t n) { return n > off_t(0xFFFFFFFF) ? 0xFFFFFFFFu : uint32_t(n); }

// whole transfers, retried over interruptions and short counts
size_t readall(int fd, uint8_t* p, size_t n, off_t off)
{
    size_t done = 0;
    while (done < n) {
        // The offset is passed with each call, so the place depends on the fcb alone and not on
        // the descriptor's own position.
        ssize_t r = ::pread(fd, p + done, n - done, off + off_t(done));
        if (r < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file. An error stops the loop too, and the bytes read so far
        // still count.
        if (r <= 0)
            break;
        done += size_t(r);
    }
    return done;
}

size_t writeall(int fd, const uint8_t* p, size_t n, off_t off)
{
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::pwrite(fd, p + done, n - done, off + off_t(done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        done += size_t(r);
    }
    return done;
}

// The record a transfer starts at: with records below 64 bytes all four
// bytes of the random record count, otherwise the low three.
uint32_t randrec(const dosfcb* f, uint16_t rs)
{
    uint32_t r = get32(f->randrec);
    return rs < 64 ? r : r & 0xFFFFFF;
}

// For records of 64 bytes or more the top byte keeps the caller's value, since randrec ignores it.
void setrand(dosfcb* f, uint16_t rs, uint32_t r)
{
    if (rs < 64)
        put32(f->randrec, r);
    else {
        f->randrec[0] = uint8_t(r);
        f->randrec[1] = uint8_t(r >> 8);
        f->randrec[2] = uint8_t(r >> 16);
    }
}

// A block is 128 records: record 300 is block 2, record 44.
void setcur(dosfcb* f, uint32_t r)
{
    put16(f->curblk, uint16_t(r / 128));
    f->currec = uint8_t(r % 128);
}

uint16_t recsize(dosfcb* f)
{
    uint16_t rs = get16(f->recsize);
    // xfer divides by the record size, so zero must not get through; the 128 is written back for
    // the caller to see.
    if (rs == 0) {
        rs = 128;
        put16(f->recsize, rs);
    }
    return rs;
}

// cx records from the random record; block transfers (advance) move the
// random record on, record transfers leave it.
dosres xfer(dosfcb* f, uint16_t cx, bool write, bool advance)
{
    ofile* o = lookup(f);
    if (!o)
        return {1, 0};
    uint16_t rs = recsize(f);
    uint32_t rec = randrec(f, rs);
    // Widened before multiplying, as a 32-bit product could wrap.
    off_t off = off_t(rec) * rs;
    size_t want = size_t(cx) * rs;
    auto* buf = static_cast<uint8_t*>(dta);
    dosres res = {0, cx};

    // Only blkwrite gets here, as recwrite passes 1. The file is cut or extended to the start of
    // the random record: record 5 of 128 bytes gives a length of 640. The transfer area isn't
    // used.
    if (write && cx == 0) {
        if (off > off_t(0xFFFFFFFF) || ::ftruncate(o->fd, off) != 0)
            res.al = 1;
        else
            put32(f->fsize, uint32_t(off));
    } else if (write) {
        size_t done = 0;
        // A write that would end past what fsize can hold is refused whole, as is one with no
        // transfer area: CX 0, AL 1.
        if (buf && off + off_t(want) <= off_t(0xFFFFFFFF))
            done = writeall(o->fd, buf, want, off);
        // CX counts whole records, but the bytes of a partly written one still extend fsize below.
        res.cx = uint16_t(done / rs);
        if (done < want)
            res.al = 1;
        if (done && uint64_t(off) + done > get32(f->fsize))
            put32(f->fsize, clamp32(off + off_t(done)));
        std::time_t now = std::time(nullptr);
        if (done) {
            put16(f->date, dosname::dosdate(now));
            put16(f->time, dosname::dostime(now));
        }
    } else {
        size_t got = buf ? readall(o->fd, buf, want, off) : 0;
        // Asked for 4 records of 128 bytes with 300 bytes left, got is 300 and CX starts at 2; the
        // last 44 bytes are padded with 84 zeros, CX becomes 3 and AL 3. If the file ends on a
        // record boundary, AL is 1 and nothing is padded.
        res.cx = uint16_t(got / rs);
        if (got % rs) {
            std::memset(buf + got, 0, rs - got % rs);
            res.cx++;
            res.al = 3;
        } else if (got < want)
            res.al = 1;
    }
    // Moves by the records counted, not those asked for. A block read of 4 from record 126 leaves
    // the random record at 130, and setcur makes that block 1, record 2.
    uint32_t next = rec + (advance ? res.cx : 0);
    if (advance)
        setrand(f, rs, next);
    setcur(f, next);
    return res;
}

// With subdirs, this is how dosname::resolve looks at the disk on behalf of chdir.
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
            // A link that leads to a directory counts as one. Names without an 8.3 form are kept,
            // unlike in list83.
            if (e->d_type == DT_DIR || ((e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) &&
                                        kindof(join(dir, n)) == kdir))
                out.push_back(n);
        }
        ::closedir(d);
    }
    return out;
}

// ---- search: the files a pattern can find, one per 8.3 name

std::vector<std::string> findable(const std::string& dir)
{
    std::vector<std::string> regs = regulars(list83(dir));
    std::vector<std::string> out;
    for (auto& n : regs) {
        char k[11];
        dosname::form83(n, k);
        // When several host names share an 8.3 form, only the one pick chooses with no spelling
        // given is kept.
        if (regs[size_t(dosname::pick(regs, k, nullptr))] == n)
            out.push_back(n);
    }
    return out;
}

// Lists the directory afresh and tries the names from position from onwards. The place to resume
// is kept in the fcb, so several searches can run at once, each with its own fcb.
uint8_t search(dosfcb* f, size_t from)
{
    if (!fcbdrive(f) || !cwdready() || !dta)
        return 0xFF;
    char pat[11];
    name11(f, pat);
    std::vector<std::string> names = findable(cwd);
    for (size_t i = from; i < names.size(); i++) {
        char n[11];
        dosname::form83(names[i], n);
        if (!dosname::match(pat, n))
            continue;
        struct stat st;
        // The file may have gone or changed kind since the listing, so it is passed over.
        if (::stat(join(cwd, names[i]).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        auto* out = static_cast<uint8_t*>(dta);
        out[0] = driveC;
        uint8_t attr = 0x20 | ((st.st_mode & S_IWUSR) ? 0 : 0x01);
        dosname::entry(out + 1, n, attr, st.st_mtime, clamp32(st.st_size));
        // the found block opens the very file found
        char sp[11];
        // The host's own letters in 8 + 3 layout without the dot: "a.Txt" puts a in byte 0 and Txt
        // from byte 8.
        std::memset(sp, ' ', 11);
        size_t dot = names[i].find('.');
        for (size_t j = 0; j < names[i].size(); j++)
            if (j != dot)
                sp[j < dot ? j : 8 + (j - dot - 1)] = names[i][j];
        // The drive byte and the entry line up with the start of an fcb. The entry must be written
        // first, because remember copies the name out of this block.
        remember(reinterpret_cast<dosfcb*>(out), sp);
        f->resv[0] = dosname::tagsrch;
        // One past the match: a find at position 4 stores 5.
        put32(f->resv + 4, uint32_t(i + 1));
        return 0;
    }
    put32(f->resv + 4, uint32_t(names.size()));
    return 0xFF;
}

// Accepts blanks only as padding at the end of the name or extension, so "AB C" fails at the C.
// The extension may be all blank, the name may not.
bool plainname(const char* n11)
{
    for (int f = 0; f < 2; f++) {
        const char* p = n11 + (f ? 8 : 0);
        int w = f ? 3 : 8;
        bool end = false;
        for (int i = 0; i < w; i++) {
            if (p[i] == ' ')
                end = true;
            else if (end || !dosname::namechar(uint8_t(p[i])))
                return false;
        }
    }
    return n11[0] != ' ';
}

// Needs an absolute path. For a file in the root the slash is at 0, and substr would give an empty
// string.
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
    // Kept whatever AL says, for open and create to pass to pick.
    remember(f, sp);
    return r;
}

uint8_t open(dosfcb* f)
{
    if (!fcbdrive(f) || f->name[0] == ' ' || !cwdready())
        return 0xFF;
    char n[11];
    name11(f, n);
    std::vector<std::string> regs = regulars(list83(cwd));
    int i = dosname::pick(regs, n, spelt(f));
    if (i < 0)
        return 0xFF;
    std::string path = join(cwd, regs[size_t(i)]);
    // A file that refuses writing is still opened for reading; later writes through it answer AL
    // 1.
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0xFF;
    struct stat st;
    // Asked of the descriptor, since the name may have come to mean another file after the
    // listing.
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

// An existing file keeps its contents until close renames the new one over it.
uint8_t create(dosfcb* f)
{
    char n[11];
    name11(f, n);
    if (!fcbdrive(f) || !plainname(n) || !cwdready())
        return 0xFF;
    std::vector<hent> ents = list83(cwd);
    for (auto& e : ents) {
        char k[11];
        dosname::form83(e.name, k);
        if (e.kind != kreg && std::memcmp(k, n, 11) == 0)
            return 0xFF;  // a directory (or device) of that name
    }
    std::vector<std::string> regs = regulars(ents);
    int i = dosname::pick(regs, n, spelt(f));
    std::string final;
    bool keep = false;
    mode_t mode = 0;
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
        // rename asks for write permission on the directory, not on the file it replaces, so a
        // read-only file has to be refused here.
        if (::stat(final.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            ::access(final.c_str(), W_OK) != 0)
            return 0xFF;
        keep = true;
        mode = st.st_mode & 07777;
    } else {
        final = join(cwd, dosname::hostname(n, spelt(f)));
    }

    // The temporary sits beside the final file, since rename can't cross file systems; for a link
    // that is the target's directory.
    std::string dir = dirof(final);
    std::string base = final.substr(final.rfind('/') + 1);
    static unsigned seq;
    int fd = -1;
    std::string tmp;
    for (int tries = 0; fd < 0 && tries < 100; tries++) {
        tmp = join(dir, "." + base + ".tolvenka-" + std::to_string(::getpid()) + "-" +
                            std::to_string(++seq));
        fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name already taken is worth another try with the next number.
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return 0xFF;
    int ts = tmpadd(tmp);
    ofile* o = ts < 0 ? nullptr : slotfor(f);
    // Undoes the steps taken so far. The stamp in f stays, but lookup refuses it once the slot is
    // unused. The table entry goes after the unlink, so the exit path covers the file until then.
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
    // Closed before the rename, so an error reported here discards the temporary and leaves the
    // old file in place.
    bool ok = ::close(o->fd) == 0;
    if (o->created) {
        if (ok)
            ok = ::rename(o->tmp.c_str(), o->final.c_str()) == 0;
        if (!ok)
            ::unlink(o->tmp.c_str());
        tmpdrop(o->tslot);
    }
    *o = {};
    // The slot is given up even on failure, so a second close answers 0xFF.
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
    // An open fcb keeps its check at resv + 4, where a search keeps its position; the tag tells
    // them apart.
    if (f->resv[0] != dosname::tagsrch)
        return 0xFF;
    return search(f, get32(f->resv + 4));
}

// The fcb counts drives from 1, this service from 0: C: is 3 there and 2 here.
uint8_t getdrive() { return driveC - 1; }

bool getcwd(uint8_t dl, std::string& dir)
{
    if ((dl != 0 && dl != driveC) || !cwdready())
        return false;
    dir = dosname::dospath(cwd);
    return true;
}

bool chdir(const char* path)
{
    if (!path || !*path)
        return false;
    // "C:\x" is rooted, "C:x" is relative. Only a relative path needs the current directory, so a
    // rooted one can go on when it is unknown.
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
    // Set last, once out is known to be a directory.
    cwd = out;
    return true;
}

}  // namespace host
