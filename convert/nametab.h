// The key names by name: a hash table over both key-name tables, made by
// the compiler from them.  The text reader's only.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "convert.h"
#include "simd16.h"

namespace byname {

// Both key-name tables in one hash table built at compile time, so a run pays nothing.  Hashing the
// length and first 16 bytes (two little-endian words) costs every lookup alike; build-time multipliers
// keep collisions few, and linear probing takes the rest.
struct entry {
    alignas(16) uint64_t head[2];  // the first 16 bytes, zero-padded
    uint16_t len;
    uint16_t from;      // its index in the table it was taken from: no pointer, so no relocation
    bool fromext;
    uint16_t ctl, ext;  // first equal entry of each table, 0 for none

    constexpr std::string_view name() const
    {
        return std::string_view(fromext ? extnames[from] : ctlnames[from], len);
    }
};

inline constexpr unsigned slotbits = 10;
inline constexpr unsigned nslots = 1u << slotbits;
static_assert(nctl + nextn < 255, "slots hold an entry number in a byte");

inline constexpr size_t slen(const char* s)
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

    constexpr entry* named(bool ext, unsigned i)
    {
        const char* name = ext ? extnames[i] : ctlnames[i];
        const size_t n = slen(name);
        const std::string_view s(name, n);
        for (unsigned k = 0; k < nents; k++)
            if (ents[k].len == n && s == ents[k].name())
                return &ents[k];
        entry& e = ents[nents++];
        e.from = uint16_t(i);
        e.fromext = ext;
        e.len = uint16_t(n);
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
            named(true, i)->ext = uint16_t(i);
        for (unsigned i = nctl; i-- > 0;)
            named(false, i)->ctl = uint16_t(i);

        for (unsigned i = 0; i < nents; i++)
            if ((ents[i].ctl || ents[i].ext) && ents[i].name()[0] >= '0' && ents[i].name()[0] <= '9')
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
            if (e.len == s.size() && s == e.name())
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

// not inline: g++ takes no pointer into an inline variable for a
// constant under -fsanitize=undefined; each user gets its own copy, made
// by the compiler
constexpr nametab nametable;

// Every name of both tables finds the first equal entry of each, as a scan
// of the tables would: checked as the table is compiled.
inline constexpr uint16_t firstof(const char* const* tab, unsigned n, std::string_view s)
{
    for (unsigned i = 0; i < n; i++)
        if (s == tab[i])
            return uint16_t(i);
    return 0;
}
inline constexpr bool finds(std::string_view s)
{
    const entry* e = nametable.look(s);
    return e && e->ctl == firstof(ctlnames, nctl, s) && e->ext == firstof(extnames, nextn, s);
}
inline constexpr bool selfcheck()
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

inline constexpr const nametab& names() { return nametable; }

}  // namespace byname
