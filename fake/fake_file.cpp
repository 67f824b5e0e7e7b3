// In-memory drives for tests.  The same name rules as the host (dosname),
// the same handle scheme in the fcb's reserved bytes, and a created file
// that replaces the old one only when it is closed.
#include "fake_file.h"
#include "fake_kbd.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "dosname.h"

namespace fake {

namespace {

struct node {
    bool dir;
    std::string data;
};

// "C:/" is the root of C:, "C:/a/b" a directory or file in it
std::map<std::string, node> tree;
std::string cwds[27];
uint32_t drivemask;
long budget;
bool failclose, failcwd, failchdir;
void* dta;
std::vector<std::string> calls;
dosname::spellbook spells;

struct ofile {
    bool used;
    uint32_t check;
    char n11[11];
    std::string key;
    bool created;
    std::string buf;
    bool dev;  // the printer device
};
std::vector<ofile> files;
uint32_t checks;

constexpr uint8_t driveC = 3;

bool drvok(uint8_t d) { return d >= 1 && d <= 26 && (drivemask >> (d - 1) & 1); }

uint8_t fcbdrive(const dosfcb* f) { return f->drive == 0 ? driveC : f->drive; }

std::string key(uint8_t d, const std::string& path) { return std::string(1, char('A' + d - 1)) + ":" + path; }

std::string join(const std::string& dir, const std::string& name)
{
    return dir == "/" ? "/" + name : dir + "/" + name;
}

void log(const std::string& s) { calls.push_back(s); }

std::string n11text(const dosfcb* f)
{
    char n[11];
    dosname::name11(f, n);
    return std::string(n, 11);
}

// A control's path: drive letter and an absolute path with '/'.
void split(const std::string& path, uint8_t& d, std::string& abs)
{
    std::string p = path;
    d = driveC;
    if (p.size() >= 2 && p[1] == ':') {
        d = uint8_t((p[0] | 0x20) - 'a' + 1);
        p = p.substr(2);
    }
    std::replace(p.begin(), p.end(), '\\', '/');
    if (p.empty() || p[0] != '/')
        p = "/" + p;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    abs = p;
}

void mkdirs(uint8_t d, const std::string& abs)
{
    tree[key(d, "/")].dir = true;
    for (size_t s = abs.find('/', 1); ; s = abs.find('/', s + 1)) {
        std::string part = abs.substr(0, s);
        if (part.size() > 1)
            tree[key(d, part)].dir = true;
        if (s == std::string::npos)
            break;
    }
}

struct ent {
    std::string name;
    const node* n;
};

std::vector<ent> entries(uint8_t d, const std::string& dir)
{
    std::vector<ent> out;
    std::string pre = key(d, dir == "/" ? "/" : dir + "/");
    for (auto it = tree.lower_bound(pre); it != tree.end(); ++it) {
        const std::string& k = it->first;
        if (k.compare(0, pre.size(), pre) != 0)
            break;
        std::string rest = k.substr(pre.size());
        if (!rest.empty() && rest.find('/') == std::string::npos)
            out.push_back({rest, &it->second});
    }
    return out;
}

std::vector<std::string> regulars(uint8_t d, const std::string& dir)
{
    std::vector<std::string> out;
    for (auto& e : entries(d, dir))
        if (!e.n->dir)
            out.push_back(e.name);
    return out;
}

ofile* slotfor(dosfcb* f)
{
    size_t i = 0;
    while (i < files.size() && files[i].used)
        i++;
    if (i == files.size())
        files.push_back({});
    ofile& o = files[i];
    o = {};
    o.used = true;
    o.check = ++checks * 0x9E3779B9u | 1u;
    dosname::name11(f, o.n11);
    dosname::puttoken(f, uint16_t(i), o.check);
    return &o;
}

ofile* lookup(const dosfcb* f) { return dosname::findtoken(files, f); }

struct fakeio : dosname::fileio {
    std::string& data;
    explicit fakeio(std::string& d) : data(d) {}
    size_t read(uint64_t off, uint8_t* p, size_t n) override
    {
        if (off >= data.size())
            return 0;
        size_t k = std::min<uint64_t>(n, data.size() - off);
        std::memcpy(p, data.data() + off, k);
        return k;
    }
    size_t write(uint64_t off, const uint8_t* p, size_t n) override
    {
        size_t k = budget < 0 ? n : std::min<size_t>(n, size_t(budget));
        if (budget >= 0)
            budget -= long(k);
        if (k == 0)
            return 0;
        if (data.size() < off + k)
            data.resize(off + k);
        std::memcpy(data.data() + off, p, k);
        return k;
    }
    bool trunc(uint64_t len) override
    {
        data.resize(len);
        return true;
    }
};

dosres xfer(dosfcb* f, uint16_t cx, bool write, bool advance)
{
    ofile* o = lookup(f);
    if (!o)
        return {1, 0};
    if (o->dev)
        return write ? dosname::devwrite(f, cx, static_cast<const uint8_t*>(dta), prnchar)
                     : dosres{1, 0};
    std::string* data = &o->buf;
    if (!o->created) {
        auto it = tree.find(o->key);
        if (it == tree.end())
            return {1, 0};
        data = &it->second.data;
    }
    fakeio io(*data);
    return dosname::xfer(f, cx, write, advance, static_cast<uint8_t*>(dta), io, 0);
}

void setopened(dosfcb* f, uint32_t size)
{
    f->drive = driveC;
    put16(f->curblk, 0);
    put16(f->recsize, 128);
    put32(f->fsize, size);
    put16(f->date, dosname::dosdate(0));
    put16(f->time, dosname::dostime(0));
}

uint8_t search(dosfcb* f, size_t from)
{
    uint8_t d = fcbdrive(f);
    if (!drvok(d) || !dta)
        return 0xFF;
    char pat[11];
    dosname::name11(f, pat);
    std::vector<std::string> names = dosname::findable(regulars(d, cwds[d]));
    for (size_t i = from; i < names.size(); i++) {
        char n[11];
        dosname::form83(names[i], n);
        if (!dosname::match(pat, n))
            continue;
        auto* out = static_cast<uint8_t*>(dta);
        const std::string& data = tree[key(d, join(cwds[d], names[i]))].data;
        dosname::putfound(f, out, d, n, 0x20, 0, uint32_t(data.size()), uint32_t(i + 1));
        char sp[11];
        dosname::spell(names[i], sp);
        spells.remember(reinterpret_cast<dosfcb*>(out), sp);
        return 0;
    }
    put32(f->resv + 4, uint32_t(names.size()));
    return 0xFF;
}

}  // namespace

uint8_t parse(const char* text, dosfcb* f)
{
    log(std::string("parse ") + text);
    char sp[11];
    uint8_t r = dosname::parse(text, f, drvok, sp);
    spells.remember(f, sp);
    return r;
}

uint8_t open(dosfcb* f)
{
    log("open " + n11text(f));
    uint8_t d = fcbdrive(f);
    if (!drvok(d) || f->name[0] == ' ')
        return 0xFF;
    char n[11];
    dosname::name11(f, n);
    std::vector<std::string> regs = regulars(d, cwds[d]);
    int i = dosname::pick(regs, n, spells.spelt(f));
    if (i < 0)
        return 0xFF;
    ofile* o = slotfor(f);
    o->key = key(d, join(cwds[d], regs[size_t(i)]));
    setopened(f, uint32_t(tree[o->key].data.size()));
    f->drive = d;
    return 0;
}

uint8_t create(dosfcb* f)
{
    log("create " + n11text(f));
    uint8_t d = fcbdrive(f);
    char n[11];
    dosname::name11(f, n);
    if (!drvok(d) || !dosname::plain(n) || budget == 0)
        return 0xFF;
    if (dosname::isprn(n)) {
        ofile* o = slotfor(f);
        o->dev = true;
        setopened(f, 0);
        return 0;
    }
    std::vector<ent> ents = entries(d, cwds[d]);
    std::vector<std::string> regs;
    for (auto& e : ents) {
        char k[11];
        if (!dosname::form83(e.name, k))
            continue;
        if (e.n->dir && std::memcmp(k, n, 11) == 0)
            return 0xFF;
        if (!e.n->dir)
            regs.push_back(e.name);
    }
    int i = dosname::pick(regs, n, spells.spelt(f));
    std::string name = i >= 0 ? regs[size_t(i)] : dosname::hostname(n, spells.spelt(f));
    ofile* o = slotfor(f);
    o->key = key(d, join(cwds[d], name));
    o->created = true;
    setopened(f, 0);
    f->drive = d;
    return 0;
}

uint8_t close(dosfcb* f)
{
    log("close " + n11text(f));
    ofile* o = lookup(f);
    if (!o)
        return 0xFF;
    bool ok = !failclose;
    if (ok && o->created)
        tree[o->key] = {false, o->buf};
    *o = {};
    f->resv[0] = 0;
    return ok ? 0 : 0xFF;
}

void setdta(void* buf)
{
    log("setdta");
    dta = buf;
}

dosres blkread(dosfcb* f, uint16_t cx)
{
    log("blkread " + std::to_string(cx));
    return xfer(f, cx, false, true);
}

dosres blkwrite(dosfcb* f, uint16_t cx)
{
    log("blkwrite " + std::to_string(cx));
    return xfer(f, cx, true, true);
}

uint8_t recread(dosfcb* f)
{
    log("recread");
    return xfer(f, 1, false, false).al;
}

uint8_t recwrite(dosfcb* f)
{
    log("recwrite");
    return xfer(f, 1, true, false).al;
}

uint8_t srchfirst(dosfcb* f)
{
    log("srchfirst " + n11text(f));
    return search(f, 0);
}

uint8_t srchnext(dosfcb* f)
{
    log("srchnext " + n11text(f));
    if (f->resv[0] != dosname::tagsrch)
        return 0xFF;
    return search(f, get32(f->resv + 4));
}

uint8_t getdrive()
{
    log("getdrive");
    return driveC - 1;
}

bool getcwd(uint8_t dl, std::string& dir)
{
    log("getcwd " + std::to_string(dl));
    uint8_t d = dl == 0 ? driveC : dl;
    if (failcwd || !drvok(d))
        return false;
    dir = dosname::dospath(cwds[d]);
    return true;
}

bool chdir(const char* path)
{
    log(std::string("chdir ") + path);
    if (failchdir || !*path)
        return false;
    uint8_t d = driveC;
    if (path[0] && path[1] == ':')
        d = uint8_t((path[0] | 0x20) - 'a' + 1);
    if (!drvok(d))
        return false;
    auto isdir = [d](const std::string& dir, const std::string& name) {
        auto it = tree.find(key(d, join(dir, name)));
        return it != tree.end() && it->second.dir;
    };
    auto subdirs = [d](const std::string& dir) {
        std::vector<std::string> out;
        for (auto& e : entries(d, dir))
            if (e.n->dir)
                out.push_back(e.name);
        return out;
    };
    uint8_t pd;
    std::string out;
    if (!dosname::resolve(cwds[d], path, pd, out, isdir, subdirs))
        return false;
    cwds[d] = out;
    return true;
}

void filereset()
{
    tree.clear();
    for (auto& c : cwds)
        c.assign(1, '/');
    drivemask = 0;
    drives(1u << (driveC - 1));
    budget = -1;
    failclose = failcwd = failchdir = false;
    dta = nullptr;
    calls.clear();
    spells.clear();
    files.clear();
}

void addfile(const std::string& path, const std::string& data)
{
    uint8_t d;
    std::string abs;
    split(path, d, abs);
    mkdirs(d, abs.substr(0, abs.rfind('/')));
    tree[key(d, abs)] = {false, data};
}

void adddir(const std::string& path)
{
    uint8_t d;
    std::string abs;
    split(path, d, abs);
    mkdirs(d, abs);
}

bool getfile(const std::string& path, std::string& data)
{
    uint8_t d;
    std::string abs;
    split(path, d, abs);
    auto it = tree.find(key(d, abs));
    if (it == tree.end() || it->second.dir)
        return false;
    data = it->second.data;
    return true;
}

bool exists(const std::string& path)
{
    uint8_t d;
    std::string abs;
    split(path, d, abs);
    return tree.count(key(d, abs)) != 0;
}

std::vector<std::string> listing(const std::string& dir)
{
    uint8_t d;
    std::string abs;
    split(dir, d, abs);
    std::vector<std::string> out;
    for (auto& e : entries(d, abs))
        out.push_back(e.name);
    return out;
}

void drives(uint32_t mask)
{
    drivemask = mask;
    for (uint8_t d = 1; d <= 26; d++)
        if (mask >> (d - 1) & 1)
            tree[key(d, "/")].dir = true;
}

void diskfull(long n) { budget = n; }
void closefail(bool on) { failclose = on; }
void cwdfail(bool on) { failcwd = on; }
void chdirfail(bool on) { failchdir = on; }
std::string cwdof() { return cwds[driveC]; }
const std::vector<std::string>& filecalls() { return calls; }

}  // namespace fake
