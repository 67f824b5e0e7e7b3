// Text form to macro file: tabs expanded, line breaks and continuation
// markers dropped, key tokens resolved by name or read as numbers; a token
// that resolves to nothing is announced and copied as it stood.
#include <bit>
#include <cstdio>
#include <cstring>
#include <type_traits>
// 16 bytes at a time where SSE2 is there; TOLVENKA_NOSIMD keeps the plain loops.
#if defined(__SSE2__) && defined(__x86_64__) && !defined(TOLVENKA_NOSIMD)
#include <emmintrin.h>
#define SIMD16 1
#endif

#include "convert.h"
#include "rt.h"
#include "scrnio.h"

using namespace tolvenka;

namespace {

// Name lookup: a hash table over both key-name tables, built from them when
// the program is compiled, so a run spends nothing on it.  A name is hashed
// from its length and its first 16 bytes (zero padded, read as two
// little-endian words), so a lookup costs the same whatever the name; the
// multipliers are chosen at build time so that few names share a slot, and
// linear probing covers those that do.
struct entry {
    alignas(16) uint64_t head[2];  // the first 16 bytes, zero-padded
    const char* name;
    size_t len;
    uint16_t ctl, ext;  // first equal entry of each table, 0 for none
};

constexpr unsigned slotbits = 10;
constexpr unsigned nslots = 1u << slotbits;
static_assert(nctl + nextn < 255, "slots hold an entry number in a byte");

constexpr size_t slen(const char* s)
{
    size_t n = 0;
    while (s[n])
        n++;
    return n;
}

struct nametab {
    entry ents[nctl + nextn] = {};
    unsigned nents = 0;
    uint8_t slots[nslots] = {};  // 0: free, else entry number + 1
    uint64_t m1 = 0, m2 = 0;
    size_t longest = 0;
    bool digitfree = true;  // no name that resolves begins with a digit

    // A name that begins with a digit names no key (as long as no key name
    // does): it is read as a number without a lookup.
    constexpr bool number(uint8_t first) const { return digitfree && first >= '0' && first <= '9'; }

    constexpr unsigned hash(uint64_t lo, uint64_t hi, size_t n) const
    {
        return unsigned(((lo ^ n) * m1 + hi * m2) >> (64 - slotbits));
    }

    // Length and first 16 bytes of s, zero-padded, as two words.
    static constexpr void words(std::string_view s, uint64_t& lo, uint64_t& hi)
    {
        lo = hi = 0;
        size_t n = s.size() < 16 ? s.size() : 16;
        if (std::is_constant_evaluated()) {
            for (size_t i = 0; i < n; i++)
                (i < 8 ? lo : hi) |= uint64_t(uint8_t(s[i])) << (8 * (i & 7));
            return;
        }
        uint8_t b[16] = {};
        if (n)
            std::memcpy(b, s.data(), n);
        std::memcpy(&lo, b, 8);
        std::memcpy(&hi, b + 8, 8);
        if constexpr (std::endian::native == std::endian::big) {
            lo = __builtin_bswap64(lo);
            hi = __builtin_bswap64(hi);
        }
    }

    constexpr entry* named(const char* name)
    {
        const size_t n = slen(name);
        const std::string_view s(name, n);
        for (unsigned i = 0; i < nents; i++)
            if (ents[i].len == n && s == ents[i].name)
                return &ents[i];
        entry& e = ents[nents++];
        e.name = name;
        e.len = n;
        words(s, e.head[0], e.head[1]);
        if (e.len > longest)
            longest = e.len;
        return &e;
    }

    constexpr unsigned collisions() const
    {
        uint64_t seen[nslots / 64] = {};
        unsigned c = 0;
        for (unsigned i = 0; i < nents; i++) {
            unsigned h = hash(ents[i].head[0], ents[i].head[1], ents[i].len);
            c += (seen[h / 64] >> (h % 64)) & 1;
            seen[h / 64] |= uint64_t(1) << (h % 64);
        }
        return c;
    }

    constexpr nametab()
    {
        // from the last index down: each equal name overwrites the one
        // after it, so the first equal entry is what stays
        for (unsigned i = nextn; i-- > 0;)
            named(extnames[i])->ext = uint16_t(i);
        for (unsigned i = nctl; i-- > 0;)
            named(ctlnames[i])->ctl = uint16_t(i);

        for (unsigned i = 0; i < nents; i++)
            if ((ents[i].ctl || ents[i].ext) && ents[i].name[0] >= '0' && ents[i].name[0] <= '9')
                digitfree = false;

        // a few tries: what collides is probed past
        uint64_t x = 0x9E3779B97F4A7C15u, b1 = 0, b2 = 0;
        unsigned best = ~0u;
        for (int k = 0; k < 64 && best != 0; k++) {
            x = x * 6364136223846793005u + 1442695040888963407u;
            m1 = x | 1;
            x = x * 6364136223846793005u + 1442695040888963407u;
            m2 = x | 1;
            unsigned c = collisions();
            if (c < best) {
                best = c;
                b1 = m1;
                b2 = m2;
            }
        }
        m1 = b1;
        m2 = b2;
        for (unsigned i = 0; i < nents; i++) {
            unsigned h = hash(ents[i].head[0], ents[i].head[1], ents[i].len);
            while (slots[h])
                h = (h + 1) & (nslots - 1);
            slots[h] = uint8_t(i + 1);
        }
    }

    constexpr const entry* look(std::string_view s) const
    {
        if (s.size() > longest)
            return nullptr;
        uint64_t lo = 0, hi = 0;
        words(s, lo, hi);
        for (unsigned h = hash(lo, hi, s.size()); slots[h]; h = (h + 1) & (nslots - 1)) {
            const entry& e = ents[slots[h] - 1];
            if (e.len == s.size() && s == std::string_view(e.name, e.len))
                return &e;
        }
        return nullptr;
    }

#ifdef SIMD16
    // The same for a name of n bytes (below 16) already loaded into v,
    // the bytes after it included: they are masked off here.
    const entry* look16(__m128i v, unsigned n) const
    {
        if (n > longest)
            return nullptr;
        static const uint8_t ones[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        v = _mm_and_si128(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(ones + 16 - n)));
        uint64_t lo = uint64_t(_mm_cvtsi128_si64(v));
        uint64_t hi = uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
        for (unsigned h = hash(lo, hi, n); slots[h]; h = (h + 1) & (nslots - 1)) {
            const entry& e = ents[slots[h] - 1];
            __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(e.head));
            if (e.len == n && _mm_movemask_epi8(_mm_cmpeq_epi8(v, w)) == 0xFFFF)
                return &e;
        }
        return nullptr;
    }
#endif
};

constexpr nametab nametable;

// Every name of both tables finds the first equal entry of each, as a scan
// of the tables would: checked as the table is compiled.
constexpr uint16_t firstof(const char* const* tab, unsigned n, std::string_view s)
{
    for (unsigned i = 0; i < n; i++)
        if (s == tab[i])
            return uint16_t(i);
    return 0;
}
constexpr bool finds(std::string_view s)
{
    const entry* e = nametable.look(s);
    return e && e->ctl == firstof(ctlnames, nctl, s) && e->ext == firstof(extnames, nextn, s);
}
constexpr bool selfcheck()
{
    for (const char* s : ctlnames)
        if (!finds(s))
            return false;
    for (const char* s : extnames)
        if (!finds(s))
            return false;
    return true;
}
static_assert(selfcheck());

constexpr const nametab& names() { return nametable; }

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

// The value of a numeric name as the formatted-input readings "0x%2x" (a
// name that begins with "0x") and "%3d" take it: white space skipped, an
// optional sign, then at most two hexadecimal or three decimal digits; the
// sign is not among the digits.  0 when no number can be read.  *used gets
// how many characters of the name the reading took (0 when none).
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

// The one reading loop.  Unwatched (the converter) it announces what it
// cannot resolve; watched (the checker) it tells w instead, and everything
// else it reads as well.  The watch costs the converter nothing: the
// unwatched copy is compiled without it.
template <bool watched>
int32_t scan(const uint8_t* t, unsigned n, uint8_t* out, unsigned lim, a2mwatch* w)
{
    const nametab& nt = names();
    const std::string_view autocr(crnames[1]);
    unsigned p = 0, o = 0;

    while (p < n) {
        uint8_t c = t[p];
        // the text form is mostly tokens and plain runs: those first
        if (c != '{') {
            if (!special.is[c]) {
                // plain bytes, copied as one run
#ifdef SIMD16
                if (p + 16 <= n && o + 16 <= lim) {
                    // 16 at a time; a store may run past the plain bytes,
                    // never past the capacity, and what it puts there is
                    // overwritten
                    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + p));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), v);
                    unsigned m = specmask(v);
                    unsigned k = m ? unsigned(__builtin_ctz(m)) : 16;
                    if constexpr (watched)
                        w->plain(p, k, o);
                    p += k;
                    o += k;
                    continue;
                }
#endif
                unsigned q = plainend(t, p, n);
                if (o + (q - p) > lim)
                    return -1;
                std::memcpy(out + o, t + p, q - p);
                if constexpr (watched)
                    w->plain(p, q - p, o);
                o += q - p;
                p = q;
                continue;
            }
            if (c == '\\' && p + 1 < n && t[p + 1] == '\\') {
                // continuation marker: the pair and CR LF, or the pair and a
                // lone LF as an editor leaves it
                unsigned skip = p + 2 < n && t[p + 2] == '\n' ? 3 : 4;
                if constexpr (watched)
                    w->marker(p, skip < n - p ? skip : n - p);
                p += skip;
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
                if constexpr (watched)
                    w->plain(p, 1, o);
                out[o++] = c;
                p++;
                continue;
            }
        }

        // key token: the name runs to the first "}" or to the end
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
        // what a watcher is told; nothing at all when there is none
        struct none {};
        [[maybe_unused]] std::conditional_t<watched, a2mtoken, none> seen{};
        if constexpr (watched) {
            seen.at = at;
            seen.end = end;
            seen.out = o;
            seen.name = name;
        }

        if (at < keyzone) {
            if (o + 1 > lim)
                return -1;
            out[o++] = name.substr(0, autocr.size()) == autocr;
            if constexpr (watched) {
                seen.kind = a2mhead;
                seen.code = out[o - 1];
                w->token(seen);
            }
            continue;
        }
        if (!looked)
            e = nt.look(name);
        if (e && e->ctl) {
            if (o + 1 > lim)
                return -1;
            out[o++] = uint8_t(e->ctl);
            if constexpr (watched) {
                seen.kind = a2mctl;
                seen.code = uint8_t(e->ctl);
                w->token(seen);
            }
            continue;
        }
        if (e && e->ext) {
            if (o + 2 > lim)
                return -1;
            out[o++] = 0;
            out[o++] = uint8_t(e->ext);
            if constexpr (watched) {
                seen.kind = a2mext;
                seen.code = uint8_t(e->ext);
                w->token(seen);
            }
            continue;
        }
        [[maybe_unused]] size_t used;
        int16_t val = numval(name, &used);
        uint8_t key = uint8_t(val);
        if constexpr (watched) {
            seen.value = val;
            seen.used = uint16_t(used);
            seen.code = key;
        }
        if (key != 0 || (!name.empty() && name[0] == '0')) {
            if (o + 1 > lim)
                return -1;
            out[o++] = key;
            if constexpr (watched) {
                seen.kind = a2mnum;
                w->token(seen);
            }
            continue;
        }
        // unresolved: the copy must fit before anything is announced
        if (o + name.size() + 2 > lim)
            return -1;
        if constexpr (watched) {
            seen.kind = a2mnone;
            w->token(seen);
        } else {
            errtone();
            notfound(name);
        }
        out[o++] = '{';
        std::memcpy(out + o, name.data(), name.size());
        o += unsigned(name.size());
        out[o++] = '}';
    }
    return int32_t(o);
}

}  // namespace

int16_t asciitomac(uint8_t** text, uint8_t* out, uint16_t len, uint16_t cap)
{
    uint8_t* t = detab(*text, &len);
    if (!t)
        return toolarge;  // the caller's text stays as it was
    xfree(*text);
    *text = t;
    // the answer is a signed 16-bit count: no longer output can be reported
    return int16_t(scan<false>(t, len, out, cap < maxtext ? cap : maxtext, nullptr));
}

int32_t asciiscan(const uint8_t* t, uint32_t n, uint8_t* out, uint32_t cap, a2mwatch& w)
{
    return scan<true>(t, n, out, cap, &w);
}
