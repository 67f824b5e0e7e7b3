#include "dosfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <sys/random.h>

namespace tolvenka {

namespace dosfile {

namespace {

using dosname::join;
using dosname::name11;

// Where an open file's or a search's token sits in the fcb's reserved
// bytes: a tag, a slot and a 32-bit check value.
constexpr uint8_t tagfile = 0xF1;
constexpr uint8_t tagsrch = 0x5E;
constexpr size_t maxsrch = 64;  // searches kept at once; the oldest goes

uint32_t clamp32(uint64_t n) { return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(n); }

void puttoken(dosfcb* f, uint8_t tag, uint16_t slot, uint32_t check)
{
    f->resv[0] = tag;
    f->resv[1] = 0;
    put16(f->resv + 2, slot);
    put32(f->resv + 4, check);
}

bool inuse(const service::ofile& o) { return o.state != service::ofree; }
bool inuse(const service::search& s) { return s.used; }

// The entry of tbl that f's token names, or null for a stale or forged one.
template <class T>
T* token(std::vector<T>& tbl, const dosfcb* f, uint8_t tag)
{
    if (f->resv[0] != tag || f->resv[1] != 0)
        return nullptr;
    size_t i = get16(f->resv + 2);
    if (i >= tbl.size() || !inuse(tbl[i]) || tbl[i].check != get32(f->resv + 4))
        return nullptr;
    return &tbl[i];
}

void setopened(dosfcb* f, uint8_t d, uint32_t size, std::time_t mtime)
{
    f->drive = d;
    put16(f->curblk, 0);
    put16(f->recsize, 128);
    put32(f->fsize, size);
    put16(f->date, dosname::dosdate(mtime));
    put16(f->time, dosname::dostime(mtime));
}

bool upperonly(std::string_view s)
{
    return std::none_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// 3 spelt as asked, 2 upper case, 1 any other
int rank(std::string_view name, const std::string* want)
{
    return want && name == *want ? 3 : upperonly(name) ? 2 : 1;
}

}  // namespace

// What create replaces: a regular file the running user may write, not
// read-only (the DOS attribute binds everyone), reached through no link
// create must not follow.
bool replaceable(const info& old)
{
    return old.kind == kreg && old.mayw && !(old.attr & attrro);
}

// What a listing left unknown (a link, or a file system that does not
// say), by a lookup.
uint8_t service::kindof(uint8_t d, const std::string& dir, std::string_view nm, uint8_t kind)
{
    info t;
    return kind != knone ? kind : st->stat(d, join(dir, std::string(nm)), t) ? t.kind : knone;
}

void randbytes(void* p, size_t n)
{
    // One system call serves the run's first bytes; std::random_device
    // would probe the processor first.  Without it (an old kernel) the
    // clock stands in: the tokens and names are still told apart, and a
    // name taken is tried again.
    static uint8_t pool[32];
    static size_t left = 0;
    auto* b = static_cast<uint8_t*>(p);
    while (n) {
        if (!left) {
            if (getrandom(pool, sizeof pool, GRND_NONBLOCK) != ssize_t(sizeof pool)) {
                struct timespec t = {};
                clock_gettime(CLOCK_MONOTONIC, &t);
                uint64_t x = uint64_t(t.tv_nsec) * 0x9E3779B97F4A7C15u ^ uint64_t(t.tv_sec);
                for (size_t i = 0; i < sizeof pool; i++, x = x * 6364136223846793005u + 1442695040888963407u)
                    pool[i] = uint8_t(x >> 56);
            }
            left = sizeof pool;
        }
        size_t k = std::min(n, left);
        std::memcpy(b, pool + sizeof pool - left, k);
        left -= k, b += k, n -= k;
    }
}

uint32_t service::newcheck()
{
    // without a seed the counter alone still tells a stale token from a live one
    static const uint32_t seed = [] {
        uint32_t s;
        randbytes(&s, sizeof s);
        return s;
    }();
    return (seed ^ (++checks * 0x9E3779B9u)) | 1u;
}

void service::reset(const char* dir)
{
    for (int d = 0; d < 27; d++) {
        known[d] = dir != nullptr;
        cwds[d] = dir ? dir : "";
    }
    dta = nullptr;
    spells.clear();
    files.clear();
    srchs.clear();
}

uint8_t service::drv(const dosfcb* f)
{
    uint8_t d = f->drive == 0 ? defdrive : f->drive;
    return d <= 26 && st->drive(d) ? d : 0;
}

bool service::here(uint8_t d, std::string& dir)
{
    if (!known[d]) {
        if (!st->home(d, cwds[d]) || cwds[d].empty() || cwds[d][0] != '/')
            return false;
        known[d] = true;
    }
    dir = cwds[d];
    return true;
}

std::string service::cwdof(uint8_t d)
{
    std::string dir;
    return d <= 26 && here(d, dir) ? dir : std::string();
}

uint8_t service::parse(const char* text, dosfcb* f)
{
    char sp[11];
    uint8_t r = dosname::parse(text, f, sp);
    // the drive check is the store's; the parse itself takes any letter
    if (r != 0xFF && f->drive && !st->drive(f->drive))
        r = 0xFF;
    spells.remember(f, sp);
    return r;
}

// The host name an fcb name stands for in dir: its exact spelling if a regular file, else (look) by
// one reading of dir, streamed: a plain name's entries told by alike(), a pattern's by their 8.3 forms.
// 1 found (inf filled if filled), 0 none, -1 dir unreadable or (create) the name taken by a directory
// or device.
int service::find(uint8_t d, const std::string& dir, const char n11[11], const char* spelt,
                  bool create, bool look, std::string& name, info& inf, bool& filled)
{
    filled = false;
    bool wild = std::memchr(n11, '?', 11) != nullptr;
    std::string want = dosname::hostname(n11, spelt);
    char k[11];
    bool plain = !wild && dosname::form83(want, k) && std::memcmp(k, n11, 11) == 0;
    if (plain) {
        if (!st->stat(d, join(dir, want), inf))
            return -1;
        if (inf.kind == kreg) {
            name = want;
            filled = true;
            return 1;
        }
        if (create && inf.kind != knone) {
            errno = inf.kind == kdir ? EISDIR : EEXIST;  // a folder or a device of that name
            return -1;
        }
    }
    if (!look)
        return 0;
    // with a wildcard the first file a search lists: per 8.3 name the one
    // an open without a spelling picks, then the first in byte order
    std::map<std::string, std::pair<int, std::string>> groups;
    std::pair<int, std::string> one;
    bool taken = false;
    int other = 0;  // why no file is found: a folder (or a device) of the name
    const std::string* pref = spelt && !wild ? &want : nullptr;
    bool ok = st->list(d, dir, [&](std::string_view nm, uint8_t kind) {
        char f[11];
        if (plain ? !dosname::alike(nm, want) : !dosname::form83(nm, f) || !dosname::match(n11, f))
            return;
        kind = kindof(d, dir, nm, kind);
        if (kind != kreg) {
            taken |= create && kind != knone;
            other = kind == kdir ? EISDIR : kind != knone && !other ? EEXIST : other;
            return;
        }
        int r = rank(nm, pref);
        auto& g = plain ? one : groups[std::string(f, 11)];
        if (g.second.empty() || r > g.first || (r == g.first && nm < g.second))
            g = {r, std::string(nm)};
    });
    if (!ok || taken) {
        errno = ok ? other : errno;
        return -1;
    }
    const std::string* best = plain && !one.second.empty() ? &one.second : nullptr;
    for (auto& [key, g] : groups)
        if (!best || g.second < *best)
            best = &g.second;
    if (!best) {
        errno = other == EISDIR ? other : ENOENT;  // why none is found, for the caller's reason
        return 0;
    }
    name = *best;
    return 1;
}

service::ofile* service::slot(dosfcb* f, ostate s)
{
    size_t i = freeslot(files, [](const ofile& o) { return inuse(o); }, 0xFFFF);
    if (i == nofree)
        return nullptr;
    ofile& o = files[i];
    o = {};
    o.state = s;
    o.h = -1;
    o.check = newcheck();
    name11(f, o.n11);
    puttoken(f, tagfile, uint16_t(i), o.check);
    return &o;
}

// The open file f names; null for a stale or forged token or an fcb whose
// name was changed since.
service::ofile* service::lookup(const dosfcb* f)
{
    ofile* o = token(files, f, tagfile);
    char n[11];
    name11(f, n);
    return o && std::memcmp(o->n11, n, 11) == 0 ? o : nullptr;
}

uint8_t service::open(dosfcb* f)
{
    uint8_t d = drv(f);
    std::string dir, name;
    if (!d || f->name[0] == ' ' || !here(d, dir))
        return 0xFF;
    char n[11];
    name11(f, n);
    info inf;
    bool filled;
    int r = find(d, dir, n, spells.spelt(f), false, true, name, inf, filled);
    if (r <= 0)
        return 0xFF;
    int h = st->open(d, join(dir, name), inf);
    if (h < 0)
        return 0xFF;
    bool ro = !inf.mayw || (inf.attr & attrro);
    ofile* o = inf.kind == kreg ? slot(f, ro ? oronly : oread) : nullptr;
    if (!o) {
        st->close(h);
        return 0xFF;
    }
    o->h = h;
    o->path = join(dir, name);
    setopened(f, d, clamp32(inf.size), inf.mtime);
    return 0;
}

std::string service::where(const dosfcb* f)
{
    ofile* o = lookup(f);
    return o ? o->path : std::string();
}

uint8_t service::create(dosfcb* f)
{
    uint8_t d = drv(f);
    char n[11];
    name11(f, n);
    std::string dir, name;
    if (!d || !dosname::plain(n) || !here(d, dir))
        return 0xFF;
    if (dosname::isprn(n)) {
        if (!slot(f, odev))
            return 0xFF;
        setopened(f, d, 0, std::time(nullptr));
        return 0;
    }
    const char* spelt = spells.spelt(f);
    info old;
    bool filled;
    int r = find(d, dir, n, spelt, true, true, name, old, filled);
    if (r < 0)
        return 0xFF;
    if (r == 1 && !filled && !st->stat(d, join(dir, name), old))
        return 0xFF;
    if (r == 1 && old.kind == knone)
        r = 0;  // gone since the reading (a run beside this one gave up its spelling)
    if (r == 0)
        name = dosname::hostname(n, spelt);
    std::string path = join(dir, name);
    if (r == 1 && !replaceable(old)) {
        errno = old.kind == kreg ? EACCES : EEXIST;
        return 0xFF;
    }
    int h = st->make(d, path, r == 1 ? &old : nullptr);
    if (h < 0)
        return 0xFF;
    ofile* o = slot(f, omade);
    if (!o) {
        st->close(h);
        st->discard(h);
        return 0xFF;
    }
    o->h = h;
    o->isnew = r == 0;
    if (r == 0 || !old.link)
        o->dir = dir;
    setopened(f, d, 0, std::time(nullptr));
    return 0;
}

// A created file's path, looked up again at commit: the file of its name there now, else the name as
// spelt; "" if unwritable.  A new output's folder is not read here: the store links the name (never
// over a file) and its one reading after that settles the spelling with runs beside this one.
std::string service::respell(dosfcb* f, const ofile& o, bool& fresh)
{
    uint8_t d = drv(f);
    const char* spelt = spells.spelt(f);
    std::string name;
    info inf;
    bool filled;
    int r = find(d, o.dir, o.n11, spelt, true, !o.isnew, name, inf, filled);
    fresh = r == 0;
    // "" with errno: the folder or the name could not be looked at; with 0: what is there may not be replaced
    auto failed = [] {
        errno = errno ? errno : EIO;
        return std::string();
    };
    if (r < 0 && (errno == EISDIR || errno == EEXIST)) {
        errno = 0;  // taken by a folder or a device: no call failed
        return {};
    }
    if (r < 0)
        return failed();
    if (r == 0)
        return join(o.dir, dosname::hostname(o.n11, spelt));
    std::string path = join(o.dir, name);
    if (!filled && !st->stat(d, path, inf))
        return failed();
    if (inf.kind == knone && (fresh = true))  // gone since the reading
        return join(o.dir, dosname::hostname(o.n11, spelt));
    if (replaceable(inf))
        return path;
    errno = 0;  // no call failed: what is there may not be replaced
    return {};
}

uint8_t service::close(dosfcb* f)
{
    ofile* o = lookup(f);
    if (!o)
        return 0xFF;
    bool ok = true;
    if (o->state == omade) {
        // a delayed write error must not cost the file it replaces
        ok = st->sync(o->h);
        ok = st->close(o->h) && ok;
        ok = ok && st->commit(o->h,
                              o->dir.empty() ? std::function<std::string(bool&)>()
                                             : [&](bool& fresh) { return respell(f, *o, fresh); },
                              nullptr);
        if (!ok) {
            int e = errno;  // the failing call's, for the caller's reason
            st->discard(o->h);
            errno = e;
        }
    } else if (o->state != odev) {
        ok = st->close(o->h);
    }
    *o = {};
    f->resv[0] = 0;
    return ok ? 0 : 0xFF;
}

int service::mayput(uint8_t d, const std::string& path, info& old)
{
    errno = 0;
    if (!st->drive(d) || !st->stat(d, path, old))
        return errno ? errno : EIO;
    if (old.kind == kdir)
        return EISDIR;
    if (old.kind != knone && !replaceable(old))
        return old.kind == kreg ? EACCES : EINVAL;
    return 0;
}

int service::put(uint8_t d, const std::string& path, const uint8_t* p, size_t n, putreq* req)
{
    // errno as the failing call left it, never 0
    auto fail = [] { return errno ? errno : EIO; };
    info old;
    if (int e = mayput(d, path, old))
        return e;
    int h = st->make(d, path, old.kind == knone ? nullptr : &old);
    if (h < 0)
        return fail();
    errno = 0;
    bool ok = st->write(h, 0, p, n) == n;
    int e = ok ? 0 : fail();
    // as close commits a created file: synced, closed, renamed, or gone
    if (ok && !st->sync(h))
        e = fail();
    if (!st->close(h) && !e)
        e = fail();
    if (!e && !st->commit(h, {}, req))
        e = fail();
    if (e)
        st->discard(h);
    return e;
}

namespace {

// The transfers' view of an open file in a store.
struct storeio {
    store* st;
    service::ofile* o;
    bool mayw()
    {
        if (o->state == service::omade || o->state == service::owrite)
            return true;
        if (o->state == service::oronly || !st->writable(o->h))
            return false;
        o->state = service::owrite;
        return true;
    }
    size_t read(uint64_t off, uint8_t* p, size_t n) { return st->read(o->h, off, p, n); }
    size_t write(uint64_t off, const uint8_t* p, size_t n)
    {
        size_t k = mayw() ? st->write(o->h, off, p, n) : 0;
        if (k && off + k > o->len)
            o->len = off + k;
        return k;
    }
    bool trunc(uint64_t len)
    {
        // a temporary already that long (a new one is empty) needs no call
        if (o->state == service::omade && len == o->len)
            return true;
        if (!mayw() || !st->trunc(o->h, len))
            return false;
        o->len = len;
        return true;
    }
};

void setcur(dosfcb* f, uint32_t r)
{
    put16(f->curblk, uint16_t(r / 128));
    f->currec = uint8_t(r % 128);
}

// The records from the random record on, through io, as the transfers
// are described in dosfile.h; advance: a block transfer.
dosres records(dosfcb* f, uint16_t cx, bool write, bool advance, uint8_t* buf, storeio& io,
               std::time_t now)
{
    uint16_t rs = get16(f->recsize);
    if (rs == 0) {
        rs = 128;
        put16(f->recsize, rs);
    }
    uint32_t rec = get32(f->randrec);
    if (rs >= 64)
        rec &= 0xFFFFFF;
    uint64_t off = uint64_t(rec) * rs;
    size_t want = size_t(cx) * rs;
    constexpr uint64_t maxsize = 0xFFFFFFFF;
    dosres res = {0, cx};

    if (write && cx == 0) {
        if (off > maxsize || !io.trunc(off))
            res.al = 1;
        else
            put32(f->fsize, uint32_t(off));
    } else if (write) {
        size_t done = 0;
        if (buf && off + want <= maxsize)
            done = io.write(off, buf, want);
        res.cx = uint16_t(done / rs);
        if (done < want)
            res.al = 1;
        if (done) {
            if (off + done > get32(f->fsize))
                put32(f->fsize, uint32_t(off + done));
            put16(f->date, dosname::dosdate(now));
            put16(f->time, dosname::dostime(now));
        }
    } else {
        size_t got = buf ? io.read(off, buf, want) : 0;
        res.cx = uint16_t(got / rs);
        if (got % rs) {
            std::memset(buf + got, 0, rs - got % rs);
            res.cx++;
            res.al = 3;
        } else if (got < want || !buf) {
            res.al = 1;
        }
    }
    uint32_t next = rec + (advance ? res.cx : 0);
    if (advance) {
        if (rs < 64)
            put32(f->randrec, next);
        else {
            f->randrec[0] = uint8_t(next);
            f->randrec[1] = uint8_t(next >> 8);
            f->randrec[2] = uint8_t(next >> 16);
        }
    }
    setcur(f, next);
    return res;
}

}  // namespace

dosres service::xfer(dosfcb* f, uint16_t cx, bool write, bool advance)
{
    ofile* o = lookup(f);
    if (!o)
        return {1, 0};
    if (o->state == odev) {
        if (!write || !dta)
            return {1, 0};
        // records written to the printer go to it byte by byte; one it does
        // not take ends the transfer as a full disk would
        uint16_t rs = get16(f->recsize) ? get16(f->recsize) : 128;
        size_t n = size_t(cx) * rs;
        for (size_t i = 0; i < n; i++)
            if (prn(dta[i], 0) & prnnotready)
                return {1, uint16_t(i / rs)};
        return {0, cx};
    }
    storeio io{st, o};
    return records(f, cx, write, advance, dta, io, std::time(nullptr));
}

uint8_t service::srchfirst(dosfcb* f)
{
    uint8_t d = drv(f);
    std::string dir;
    if (!d || !dta || !here(d, dir))
        return 0xFF;
    char pat[11];
    name11(f, pat);
    // The matches as they are now, one per 8.3 name (the one an open
    // without a spelling picks), in byte order of their host names: one
    // reading and one sort, however many calls follow.
    std::vector<std::pair<std::string, std::string>> found;  // 8.3 form, host name
    bool ok = st->list(d, dir, [&](std::string_view nm, uint8_t kind) {
        char k[11];
        if (!dosname::form83(nm, k) || !dosname::match(pat, k))
            return;
        kind = kindof(d, dir, nm, kind);
        if (kind == kreg)
            found.push_back({std::string(k, 11), std::string(nm)});
    });
    if (!ok)
        return 0xFF;
    std::sort(found.begin(), found.end(), [](auto& a, auto& b) {
        if (a.first != b.first)
            return a.first < b.first;
        int ra = rank(a.second, nullptr), rb = rank(b.second, nullptr);
        return ra != rb ? ra > rb : a.second < b.second;
    });
    std::vector<std::string> names;
    for (size_t i = 0; i < found.size(); i++)
        if (i == 0 || found[i].first != found[i - 1].first)
            names.push_back(std::move(found[i].second));
    std::sort(names.begin(), names.end());

    search* s = token(srchs, f, tagsrch);
    if (!s) {
        size_t i = 0;
        if (srchs.size() < maxsrch) {
            srchs.push_back({});
            i = srchs.size() - 1;
        } else {
            for (size_t j = 1; j < srchs.size(); j++)
                if (srchs[j].age < srchs[i].age)
                    i = j;
        }
        s = &srchs[i];
        *s = {};
        s->used = true;
        s->check = newcheck();
        puttoken(f, tagsrch, uint16_t(i), s->check);
    }
    s->d = d;
    s->dir = dir;
    s->names = std::move(names);
    s->at = 0;
    return step(*s);
}

uint8_t service::srchnext(dosfcb* f)
{
    search* s = token(srchs, f, tagsrch);
    return s && dta ? step(*s) : 0xFF;
}

// The next match of s still there, after the one returned last.
uint8_t service::step(search& s)
{
    s.age = ++ages;
    while (s.at < s.names.size()) {
        const std::string& nm = s.names[s.at++];
        info inf;
        if (!st->stat(s.d, join(s.dir, nm), inf) || inf.kind != kreg)
            continue;
        char n[11];
        dosname::form83(nm, n);
        dta[0] = s.d;
        dosname::entry(*reinterpret_cast<direntry*>(dta + 1), n, inf.attr, inf.mtime, clamp32(inf.size));
        // the found block opens the very file found
        char sp[11];
        dosname::spell(nm, sp);
        spells.remember(reinterpret_cast<dosfcb*>(dta), sp);
        return 0;
    }
    s.names.clear();
    s.names.shrink_to_fit();
    return 0xFF;
}

bool service::getcwd(uint8_t dl, std::string& dir)
{
    uint8_t d = dl == 0 ? defdrive : dl;
    std::string cur;
    // a '\' inside a host name would lead a change back somewhere else
    if (d > 26 || !st->drive(d) || !here(d, cur) || cur.find('\\') != std::string::npos)
        return false;
    dir = dosname::dospath(cur);
    return true;
}

bool service::chdir(const char* path)
{
    if (!path || !*path)
        return false;
    const char* p = path;
    uint8_t d = drivepart(p);
    if (d == 0)
        d = defdrive;
    if (d == baddrive || !st->drive(d))
        return false;
    bool rel = !(*p == '/' || *p == '\\');
    std::string base;
    if (!here(d, base)) {
        if (rel)
            return false;
        base.assign(1, '/');
    }
    auto isdir = [&](const std::string& dir, const std::string& name) {
        info t;
        return st->stat(d, join(dir, name), t) && t.kind == kdir;
    };
    auto subdirs = [&](const std::string& dir) {
        std::vector<std::string> out;
        st->list(d, dir, [&](std::string_view nm, uint8_t kind) {
            if (kindof(d, dir, nm, kind) == kdir)
                out.emplace_back(nm);
        });
        return out;
    };
    std::string out;
    if (!dosname::resolve(base, p, out, isdir, subdirs) || !st->enter(d, out))
        return false;
    cwds[d] = out;
    known[d] = true;
    return true;
}

}  // namespace dosfile

}  // namespace tolvenka
