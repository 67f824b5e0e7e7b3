#include "dosname.h"

#include <algorithm>
#include <cstring>

namespace tolvenka {

namespace dosname {

namespace {

bool blank(uint8_t c) { return c == ' ' || c == '\t'; }

// ends a name or extension in the parse
bool stops(uint8_t c)
{
    // a switch, not strchr: form83 asks once for every byte of every entry of a folder
    switch (c) {
    case ' ': case '.': case '"': case '/': case '\\': case '[': case ']': case ':':
    case '<': case '|': case '>': case '+': case '=': case ';': case ',':
        return true;
    default:
        return c < 0x20;
    }
}

uint8_t upper(uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 32) : c; }

// Reads one field of width w at p into out (and spelt), returns the
// position after it; sets wild when a '?' was stored.
const uint8_t* field(const uint8_t* p, char* out, char* sp, int w, bool& wild)
{
    int i = 0;
    while (!stops(*p)) {
        uint8_t c = *p++;
        if (c == '*') {
            if (i < w)
                wild = true;
            for (; i < w; i++)
                out[i] = sp[i] = '?';
            continue;
        }
        if (i < w) {
            if (c == '?')
                wild = true;
            out[i] = char(upper(c));
            sp[i] = char(c);
            i++;
        }
    }
    return p;
}

}  // namespace

std::string join(const std::string& dir, const std::string& name)
{
    return dir == "/" ? "/" + name : dir + "/" + name;
}

bool namechar(uint8_t c) { return !stops(c) && c != '*' && c != '?' && c != 0x7F; }

uint8_t parse(const char* text, dosfcb* f, char* spelt)
{
    const char* t = text;
    while (blank(uint8_t(*t)))
        t++;
    if (*t && std::strchr(":<|>+=;,", *t))
        t++;
    while (blank(uint8_t(*t)))
        t++;

    // a byte before the colon that is no letter names no drive at all
    uint8_t d = drivepart(t);
    f->drive = d == baddrive ? 0 : d;
    // A bad drive does not stop the parse: the name is still filled in, and 0xFF is returned even
    // when wildcards were found.
    uint8_t res = d == baddrive ? 0xFF : 0;
    auto p = reinterpret_cast<const uint8_t*>(t);
    char sp[11];
    std::memset(f->name, ' ', 8);
    std::memset(f->ext, ' ', 3);
    std::memset(sp, ' ', 11);
    bool wild = false;
    p = field(p, f->name, sp, 8, wild);
    if (*p == '.')
        field(p + 1, f->ext, sp + 8, 3, wild);
    put16(f->curblk, 0);
    put16(f->recsize, 0);
    if (spelt)
        std::memcpy(spelt, sp, 11);
    if (res == 0 && wild)
        res = 1;
    return res;
}

bool form83(std::string_view host, char out[11])
{
    std::memset(out, ' ', 11);
    size_t dot = host.find('.');
    size_t nlen = dot == std::string::npos ? host.size() : dot;
    if (nlen < 1 || nlen > 8)
        return false;
    if (dot != std::string::npos) {
        size_t elen = host.size() - dot - 1;
        if (elen < 1 || elen > 3)
            return false;
    }
    for (size_t i = 0; i < host.size(); i++) {
        if (i == dot)
            continue;
        uint8_t c = uint8_t(host[i]);
        if (!namechar(c))
            return false;
        out[i < dot ? i : 8 + (i - dot - 1)] = char(upper(c));
    }
    return true;
}

bool alike(std::string_view host, std::string_view name)
{
    if (host.size() != name.size())
        return false;
    for (size_t i = 0; i < host.size(); i++)
        if (upper(uint8_t(host[i])) != upper(uint8_t(name[i])))
            return false;
    return true;
}

bool match(const char pat[11], const char name[11])
{
    for (int i = 0; i < 11; i++)
        if (pat[i] != '?' && pat[i] != name[i])
            return false;
    return true;
}

std::string hostname(const char n11[11], const char* spelt)
{
    const char* s = spelt ? spelt : n11;
    std::string out;
    // A spelt byte is used only where it differs from the real one in case alone, so a stale
    // spelling can change the look of a name but never the file it means. README with ReadMe gives
    // ReadMe.
    for (int i = 0; i < 8 && n11[i] != ' '; i++)
        out += upper(uint8_t(s[i])) == uint8_t(n11[i]) ? s[i] : n11[i];
    if (n11[8] != ' ') {
        out += '.';
        for (int i = 8; i < 11 && n11[i] != ' '; i++)
            out += upper(uint8_t(s[i])) == uint8_t(n11[i]) ? s[i] : n11[i];
    }
    return out;
}

bool resolve(const std::string& cur, const char* path, std::string& out,
             const std::function<bool(const std::string&, const std::string&)>& isdir,
             const std::function<std::vector<std::string>(const std::string&)>& subdirs)
{
    const char* p = path;
    std::string dir = cur;
    if (*p == '/' || *p == '\\')
        dir.assign(1, '/');
    while (*p) {
        while (*p == '/' || *p == '\\')
            p++;
        const char* e = p;
        while (*e && *e != '/' && *e != '\\')
            e++;
        std::string c(p, e);
        p = e;
        if (c.empty() || c == ".")
            continue;
        if (c == "..") {
            size_t s = dir.rfind('/');
            dir = s == 0 || s == std::string::npos ? "/" : dir.substr(0, s);
            continue;
        }
        if (isdir(dir, c)) {
            dir = join(dir, c);
            continue;
        }
        std::vector<std::string> subs = subdirs(dir);
        std::sort(subs.begin(), subs.end());
        auto it = std::find_if(subs.begin(), subs.end(),
                               [&](const std::string& s) { return alike(s, c); });
        if (it == subs.end())
            return false;
        dir = join(dir, *it);
    }
    out = dir;
    return true;
}

std::string dospath(const std::string& dir)
{
    std::string s = dir.substr(dir.find_first_not_of('/') == std::string::npos
                                   ? dir.size()
                                   : dir.find_first_not_of('/'));
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

namespace {

struct tm clamptm(std::time_t t)
{
    struct tm tm = {};
    // The date word has seven bits for the year, counted from 1980, so 2107 is the last it can
    // hold. A time that localtime_r cannot convert becomes the start of 1980.
    if (!localtime_r(&t, &tm) || tm.tm_year < 80) {
        tm = {};
        tm.tm_year = 80;
        tm.tm_mon = 0;
        tm.tm_mday = 1;
    } else if (tm.tm_year > 207) {
        tm.tm_year = 207;
        tm.tm_mon = 11;
        tm.tm_mday = 31;
        tm.tm_hour = 23;
        tm.tm_min = 59;
        tm.tm_sec = 58;
    }
    return tm;
}

}  // namespace

uint16_t dosdate(std::time_t t)
{
    struct tm tm = clamptm(t);
    // Year from bit 9, month from bit 5, day below: 15 March 2024 is 44, 3 and 15, giving 0x586F.
    return uint16_t((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
}

uint16_t dostime(std::time_t t)
{
    struct tm tm = clamptm(t);
    // Seconds are stored halved in five bits. A leap second of 60 would give 30, past the highest
    // valid value of 29. 13:45:31 becomes 0x6DAF, which reads back as 13:45:30.
    int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    return uint16_t(tm.tm_hour << 11 | tm.tm_min << 5 | sec / 2);
}

void entry(direntry& out, const char n11[11], uint8_t attr, std::time_t mtime, uint32_t size)
{
    out = {};
    std::memcpy(out.name, n11, 8);
    std::memcpy(out.ext, n11 + 8, 3);
    out.attr = attr;
    put16(out.time, dostime(mtime));
    put16(out.date, dosdate(mtime));
    put32(out.fsize, size);
}

void spell(const std::string& host, char sp[11])
{
    std::memset(sp, ' ', 11);
    size_t dot = host.find('.');
    for (size_t j = 0; j < host.size(); j++) {
        size_t at = j < dot ? j : 8 + (j - dot - 1);
        // The bound keeps writes inside sp even for a host name that has no 8.3 form.
        if (j != dot && at < 11)
            sp[at] = host[j];
    }
}

bool plain(const char n11[11])
{
    for (int f = 0; f < 2; f++) {
        const char* p = n11 + (f ? 8 : 0);
        int w = f ? 3 : 8;
        bool end = false;
        for (int i = 0; i < w; i++) {
            if (p[i] == ' ')
                end = true;
            else if (end || !namechar(uint8_t(p[i])))
                return false;
        }
    }
    return n11[0] != ' ';
}

void name11(const dosfcb* f, char* n)
{
    std::memcpy(n, f->name, 8);
    std::memcpy(n + 8, f->ext, 3);
}

void spellbook::remember(const dosfcb* f, const char* sp)
{
    ent* e = nullptr;
    for (auto& x : ents)
        if (x.f == f)
            e = &x;
    if (!e) {
        e = &ents[0];
        // Unused entries have seq 0 and are taken first; when all 32 are in use, the one
        // remembered longest ago gives way.
        for (auto& x : ents)
            if (x.seq < e->seq)
                e = &x;
    }
    e->f = f;
    e->seq = ++next;
    name11(f, e->n11);
    std::memcpy(e->sp, sp, 11);
}

const char* spellbook::spelt(const dosfcb* f) const
{
    char n[11];
    name11(f, n);
    const ent* best = nullptr;
    for (auto& x : ents) {
        // The name is compared before the address, so a block whose name has changed since does
        // not get its old spelling. The stored address is only compared, never followed.
        if (!x.seq || std::memcmp(x.n11, n, 11) != 0)
            continue;
        if (x.f == f)
            return x.sp;
        // a copy of a parsed block: the latest parse of that name
        if (!best || x.seq > best->seq)
            best = &x;
    }
    // The result points into the book, and a later remember or clear may overwrite it.
    return best ? best->sp : nullptr;
}

void spellbook::clear()
{
    for (auto& x : ents)
        x = {};
    next = 0;
}

}  // namespace dosname

}  // namespace tolvenka
