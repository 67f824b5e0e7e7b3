// Text form to macro file: tabs expanded, line breaks and continuation
// markers dropped, key tokens resolved by name or read as numbers; a token
// that resolves to nothing is announced and copied as it stood.
#include <cstdio>
#include <cstring>

#include "convert.h"
#include "rt.h"
#include "scrnio.h"

namespace {

constexpr unsigned nctl = sizeof ctlnames / sizeof ctlnames[0];
constexpr unsigned nextn = sizeof extnames / sizeof extnames[0];

// A "{" at a position below this is a header token.
constexpr unsigned keyzone = 99;

// The answer is a signed 16-bit count: no longer output can be reported.
constexpr unsigned maxout = 32767;

// Name lookup: an open-addressed table over both key-name tables, built
// once from them.  Entries go in from the last index down, each overwriting
// the one before, so a slot ends up with the first equal entry of each
// table: what a search from index 0 answers, at constant cost.
struct slot {
    std::string_view name;
    uint16_t ctl, ext;
    bool used;
};

constexpr unsigned nslots = 512;  // a power of two, over twice the names

struct nametab {
    slot tab[nslots] = {};
    size_t longest = 0;

    static unsigned hash(std::string_view s)
    {
        uint32_t h = 2166136261u;
        for (unsigned char c : s)
            h = (h ^ c) * 16777619u;
        return (h ^ h >> 13) & (nslots - 1);
    }

    // The slot of s, or the free slot where it would go.
    const slot* find(std::string_view s) const
    {
        unsigned i = hash(s);
        while (tab[i].used && tab[i].name != s)
            i = (i + 1) & (nslots - 1);
        return &tab[i];
    }

    slot* put(std::string_view s)
    {
        auto* e = const_cast<slot*>(find(s));
        if (!e->used)
            *e = {s, 0, 0, true};
        if (s.size() > longest)
            longest = s.size();
        return e;
    }

    nametab()
    {
        for (unsigned i = nextn; i-- > 0;)
            put(extnames[i])->ext = uint16_t(i);
        for (unsigned i = nctl; i-- > 0;)
            put(ctlnames[i])->ctl = uint16_t(i);
    }

    const slot* look(std::string_view s) const
    {
        if (s.size() > longest)
            return nullptr;
        const slot* e = find(s);
        return e->used ? e : nullptr;
    }
};

const nametab& names()
{
    static const nametab t;
    return t;
}

// Bytes that end a run of plain copying.
struct specials {
    bool is[256] = {};
    constexpr specials()
    {
        is['\\'] = is['\r'] = is['\n'] = is['{'] = true;
    }
};
constexpr specials special;

inline bool white(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline int hexval(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The value of a numeric name as the formatted-input readings "0x%2x" (a
// name that begins with "0x") and "%3d" take it: white space skipped, an
// optional sign, then at most two hexadecimal or three decimal digits; the
// sign is not among the digits.  0 when no number can be read.
int16_t numval(std::string_view s)
{
    size_t i = 0;
    int base = 10;
    unsigned width = 3;
    if (s.size() >= 2 && s[0] == '0' && s[1] == 'x') {
        i = 2;
        base = 16;
        width = 2;
    }
    while (i < s.size() && white(uint8_t(s[i])))
        i++;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        neg = s[i++] == '-';
    int v = 0;
    for (unsigned k = 0; k < width && i < s.size(); k++, i++) {
        int d = base == 16 ? hexval(uint8_t(s[i]))
                           : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
        if (d < 0)
            break;
        v = v * base + d;
    }
    return int16_t(neg ? -v : v);
}

void notfound(std::string_view name)
{
    std::fputs("Key value not found for ", stdout);
    std::fwrite(name.data(), 1, name.size(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace

uint16_t ctlindex(std::string_view name)
{
    const slot* e = names().look(name);
    return e ? e->ctl : 0;
}

uint16_t extindex(std::string_view name)
{
    const slot* e = names().look(name);
    return e ? e->ext : 0;
}

int16_t asciitomac(uint8_t** text, uint8_t* out, uint16_t len, uint16_t cap)
{
    uint8_t* t = detab(*text, &len);
    if (!t)
        return toolarge;  // the caller's text stays as it was
    xfree(*text);
    *text = t;

    const nametab& nt = names();
    const std::string_view autocr(crnames[1]);
    const unsigned n = len;
    const unsigned lim = cap < maxout ? cap : maxout;
    unsigned p = 0, o = 0;

    while (p < n) {
        // plain bytes, copied as one run
        unsigned q = p;
        while (q < n && !special.is[t[q]])
            q++;
        if (q > p) {
            if (o + (q - p) > lim)
                return -1;
            std::memcpy(out + o, t + p, q - p);
            o += q - p;
            p = q;
            if (p >= n)
                break;
        }

        uint8_t c = t[p];
        if (c == '\\' && p + 1 < n && t[p + 1] == '\\') {
            // continuation marker: the pair and CR LF, or the pair and a
            // lone LF as an editor leaves it
            p += p + 2 < n && t[p + 2] == '\n' ? 3 : 4;
            if (p >= n)
                break;
            c = t[p];  // dispatched as it is, never as a second marker
        }

        if (c == '\r' || c == '\n') {
            p++;
            continue;
        }
        if (c != '{') {
            if (o + 1 > lim)
                return -1;
            out[o++] = c;
            p++;
            continue;
        }

        // key token: the name runs to the first "}" or to the end
        const unsigned at = p;
        auto* close = static_cast<const uint8_t*>(std::memchr(t + at + 1, '}', n - at - 1));
        const unsigned end = close ? unsigned(close - t) : n;
        const std::string_view name(reinterpret_cast<const char*>(t + at + 1), end - at - 1);
        p = end + 1;

        if (at < keyzone) {
            if (o + 1 > lim)
                return -1;
            out[o++] = name.substr(0, autocr.size()) == autocr;
            continue;
        }
        const slot* e = nt.look(name);
        if (e && e->ctl) {
            if (o + 1 > lim)
                return -1;
            out[o++] = uint8_t(e->ctl);
            continue;
        }
        if (e && e->ext) {
            if (o + 2 > lim)
                return -1;
            out[o++] = 0;
            out[o++] = uint8_t(e->ext);
            continue;
        }
        uint8_t key = uint8_t(numval(name));
        if (key != 0 || (!name.empty() && name[0] == '0')) {
            if (o + 1 > lim)
                return -1;
            out[o++] = key;
            continue;
        }
        // unresolved: the copy must fit before anything is announced
        if (o + name.size() + 2 > lim)
            return -1;
        errtone();
        notfound(name);
        out[o++] = '{';
        std::memcpy(out + o, name.data(), name.size());
        o += unsigned(name.size());
        out[o++] = '}';
    }
    return int16_t(o);
}
