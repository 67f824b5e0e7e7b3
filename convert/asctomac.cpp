// Text form to macro file: tabs expanded, line breaks and continuation
// markers dropped, key tokens resolved by name or read as numbers; a token
// that resolves to nothing is announced and copied as it stood.
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "convert.h"
#include "nametab.h"
#include "rt.h"
#include "scrnio.h"

using namespace tolvenka;
using byname::entry;
using byname::names;
using byname::nametab;

namespace {

// Bytes that end a run of plain copying.
struct specials {
    bool is[256] = {};
    constexpr specials()
    {
        for (uint8_t c : {'\\', '\r', '\n', '{'})
            is[c] = true;
    }
};
constexpr specials special;

#ifdef SIMD16
// Bit i set where byte i of v is one of the specials.
inline unsigned specmask(__m128i v)
{
    __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')),
                                          _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))),
                             _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                          _mm_cmpeq_epi8(v, _mm_set1_epi8('{'))));
    return unsigned(_mm_movemask_epi8(m));
}
#endif

// The first position from q on (below n) that holds a special, or n.
inline unsigned plainend(const uint8_t* t, unsigned q, unsigned n)
{
#ifdef SIMD16
    for (; q + 16 <= n; q += 16)
        if (unsigned m = specmask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + q))))
            return q + unsigned(__builtin_ctz(m));
#endif
    while (q < n && !special.is[t[q]])
        q++;
    return q;
}

inline bool white(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline int digit(uint8_t c, int base)
{
    int d = c >= '0' && c <= '9' ? c - '0'
          : c >= 'a' && c <= 'f' ? c - 'a' + 10
          : c >= 'A' && c <= 'F' ? c - 'A' + 10
          : 99;
    return d < base ? d : -1;
}

// A numeric name's value as scanf's "0x%2x" (names starting "0x") or "%3d" reads it: white space
// skipped, an optional sign, then up to two hex or three decimal digits (the sign not counted).  0 when
// none is read; *used: the characters taken (0 if none).
inline int16_t numval(std::string_view s, size_t* used)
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
    unsigned k = 0;
    for (; k < width && i < s.size(); k++, i++) {
        int d = digit(uint8_t(s[i]), base);
        if (d < 0)
            break;
        v = v * base + d;
    }
    *used = k || base == 16 ? i : 0;  // "0x" alone is read, as its 0
    return int16_t(neg ? -v : v);
}

// The notice, with every byte of the name (NUL and all); at a terminal its
// control bytes are shown, not sent.
void notfound(std::string_view name)
{
    std::fputs("Key value not found for ", stdout);
    putshown(stdout, name.data(), name.size());
    std::fputc('\n', stdout);
}

}  // namespace

uint16_t ctlindex(std::string_view name)
{
    const entry* e = names().look(name);
    return e ? e->ctl : 0;
}

uint16_t extindex(std::string_view name)
{
    const entry* e = names().look(name);
    return e ? e->ext : 0;
}

namespace {

// What a key token is read as.
struct keytok {
    a2mkind kind;
    uint8_t code;    // the byte written (the scan code for a2mext)
    int16_t value;   // a2mnum, a2mnone: the name read as a number
    uint16_t used;   // a2mnum, a2mnone: characters that reading took
};

// The key token at text position at, named name: a header token, a key
// by name, a number or unresolved.  e: the name's entry when looked.
inline keytok resolve(const nametab& nt, unsigned at, std::string_view name, const entry* e, bool looked)
{
    if (at < keyzone) {
        const std::string_view autocr(crnames[1]);
        return {a2mhead, uint8_t(name.substr(0, autocr.size()) == autocr), 0, 0};
    }
    if (!looked)
        e = nt.look(name);
    if (e && e->ctl)
        return {a2mctl, uint8_t(e->ctl), 0, 0};
    if (e && e->ext)
        return {a2mext, uint8_t(e->ext), 0, 0};
    size_t used;
    const int16_t val = numval(name, &used);
    const auto key = uint8_t(val);
    const bool isnum = key != 0 || (!name.empty() && name[0] == '0');
    return {isnum ? a2mnum : a2mnone, key, val, uint16_t(used)};
}

// The one reading loop: plain runs, the specials between them, key tokens.  The converter's copy
// (unwatched) announces what it cannot resolve and is compiled without the watch; the checker's
// (watched) tells w instead and reads on.
template <bool watched>
struct reader {
    const nametab& nt;
    const uint8_t* t;
    unsigned n;
    uint8_t* out;
    unsigned lim;
    a2mwatch* w;
    unsigned p = 0, o = 0;

    // Plain bytes from p, copied as one run.  False when they do not fit.
    bool plain()
    {
#ifdef SIMD16
        if (p + 16 <= n && o + 16 <= lim) {
            // 16 at a time; a store may run past the plain bytes, never
            // past the capacity, and what it puts there is overwritten
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + p));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), v);
            unsigned m = specmask(v);
            unsigned k = m ? unsigned(__builtin_ctz(m)) : 16;
            if constexpr (watched)
                w->plain(p, k, o);
            p += k;
            o += k;
            return true;
        }
#endif
        const unsigned q = plainend(t, p, n);
        if (o + (q - p) > lim)
            return false;
        std::memcpy(out + o, t + p, q - p);
        if constexpr (watched)
            w->plain(p, q - p, o);
        o += q - p;
        p = q;
        return true;
    }

    // A special other than "{" at p, which stops a plain run: a
    // continuation marker and the byte after it, CR, LF, or a backslash
    // copied.  -1 when it does not fit, 1 when a "{" is next, else 0.
    int stop()
    {
        uint8_t c = t[p];
        if (c == '\\' && p + 1 < n && t[p + 1] == '\\') {
            // the pair and CR LF, or the pair and a lone LF as an editor
            // leaves it
            const unsigned skip = p + 2 < n && t[p + 2] == '\n' ? 3 : 4;
            if constexpr (watched)
                w->marker(p, skip < n - p ? skip : n - p);
            p += skip;
            if (p >= n)
                return 0;
            c = t[p];  // dispatched as it is, never as a second marker
        }
        if (c == '\r' || c == '\n') {
            p++;
            return 0;
        }
        if (c == '{')
            return 1;
        if (o + 1 > lim)
            return -1;
        if constexpr (watched)
            w->plain(p, 1, o);
        out[o++] = c;
        p++;
        return 0;
    }

    // The key token at p: its name runs to the first "}" or to the end.
    // False when what it writes does not fit.
    bool token()
    {
        const unsigned at = p;
        unsigned end = at + 1;
        const entry* e = nullptr;
        bool looked = false;
#ifdef SIMD16
        if (at + 17 <= n) {
            // a name shorter than 16 is found and looked up in one load
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + at + 1));
            unsigned m = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('}'))));
            if (m) {
                end = at + 1 + unsigned(__builtin_ctz(m));
                if (at >= keyzone && !nt.number(t[at + 1]))
                    e = nt.look16(v, end - at - 1);
                looked = true;
            } else {
                end = at + 17;
            }
        }
#endif
        if (!looked)
            while (end < n && t[end] != '}')
                end++;
        const std::string_view name(reinterpret_cast<const char*>(t + at + 1), end - at - 1);
        p = end + 1;
        return emit(at, end, name, resolve(nt, at, name, e, looked));
    }

    // What the token k writes: one byte, 0 and a scan code, or an
    // unresolved token copied as it stood (after it is announced).
    bool emit(unsigned at, unsigned end, std::string_view name, const keytok& k)
    {
        const unsigned len = k.kind == a2mext ? 2 : k.kind == a2mnone ? unsigned(name.size()) + 2 : 1;
        if (o + len > lim)
            return false;  // before anything is announced
        if constexpr (watched) {
            w->token({at, end, o, name, k.kind, k.code, k.value, k.used});
        } else if (k.kind == a2mnone) {
            errtone();
            notfound(name);
        }
        if (k.kind == a2mnone) {
            out[o] = '{';
            std::memcpy(out + o + 1, name.data(), name.size());
            out[o + len - 1] = '}';
        } else if (k.kind == a2mext) {
            out[o] = 0;
            out[o + 1] = k.code;
        } else {
            out[o] = k.code;
        }
        o += len;
        return true;
    }

    int32_t run()
    {
        while (p < n) {
            // the text form is mostly tokens and plain runs: those first
            const uint8_t c = t[p];
            if (c != '{') {
                if (!special.is[c]) {
                    if (!plain())
                        return -1;
                    continue;
                }
                const int s = stop();
                if (s < 0)
                    return -1;
                if (s == 0)
                    continue;
            }
            if (!token())
                return -1;
        }
        return int32_t(o);
    }
};

template <bool watched>
int32_t scan(const uint8_t* t, unsigned n, uint8_t* out, unsigned lim, a2mwatch* w)
{
    reader<watched> rd{names(), t, n, out, lim, w};
    return rd.run();
}

}  // namespace

int16_t asciitomac(uint8_t** text, uint8_t* out, uint16_t len, uint16_t cap)
{
    uint8_t* t = *text;
    if (std::memchr(t, '\t', len)) {
        if (!(t = detab(t, &len)))
            return toolarge;  // the caller's text stays as it was
        xfree(*text);
        *text = t;
    } else {
        len = detablen(t, len);  // its own expansion, the copy spared: a trailing Ctrl-Z goes
    }
    // the answer is a signed 16-bit count: no longer output can be reported
    return int16_t(scan<false>(t, len, out, cap < maxtext ? cap : maxtext, nullptr));
}

int32_t asciiscan(const uint8_t* t, uint32_t n, uint8_t* out, uint32_t cap, a2mwatch& w)
{
    return scan<true>(t, n, out, cap, &w);
}
