// Macro file to text form: the 100-byte header, then the key stream, each
// byte or key as one item, lines broken once they hold 69 characters.
#include <algorithm>
#include <cstring>
// Runs of plain keys 16 at a time where SSE2 is there; TOLVENKA_NOSIMD
// keeps the plain loops.
#if defined(__SSE2__) && defined(__x86_64__) && !defined(TOLVENKA_NOSIMD)
#include <emmintrin.h>
#define SIMD16 1
#endif

#include "convert.h"

// The run's host-command state: set at program start, never reset by the
// converter, so a second call goes on where the first one stopped.
uint16_t trigkey = 110, incommand, numleft;

namespace {

constexpr unsigned hdrlen = 100;   // header bytes
constexpr unsigned modebyte = 61;  // carriage-return mode in the header
constexpr unsigned linemax = 69;   // a line this long is broken
constexpr unsigned nextnames = sizeof extnames / sizeof extnames[0];

// The result is a signed 16-bit count, so no text longer than this can be
// answered whatever the caller's capacity.
constexpr unsigned maxtext = 32767;

// The text of one item, made once, zero-padded to 16 bytes so that an item
// is one fixed-size copy where the buffer has room for it (the padding is
// overwritten by what follows).  No item is longer than 13 characters, so
// the last two bytes are free: the length, and a mark on the scan codes
// that steer a host command.
struct item {
    char s[16] = {};
    constexpr unsigned len() const { return uint8_t(s[15]); }
    constexpr bool steers() const { return s[14] != 0; }
};

struct tables {
    item one[256] = {};     // a key byte outside arguments (0: a lone 0 at the end)
    item ext[256] = {};     // the extended key of each scan code
    item num[2][256] = {};  // numeric tokens: decimal, hexadecimal
    item cr[2] = {};        // the mode tokens

    static constexpr void set(item& it, const char* a, const char* b = "", const char* c = "")
    {
        it = item{};
        size_t n = 0;
        for (const char* x : {a, b, c})
            for (; *x && n < 14; x++)  // never over the length and the mark
                it.s[n++] = *x;
        it.s[15] = char(n);
    }
    // {ddd}: three decimal digits
    static constexpr void dec(char* d, unsigned v)
    {
        d[0] = char('0' + v / 100);
        d[1] = char('0' + v / 10 % 10);
        d[2] = char('0' + v % 10);
        d[3] = 0;
    }

    constexpr tables()
    {
        constexpr char hexdig[] = "0123456789ABCDEF";
        for (unsigned v = 0; v < 256; v++) {
            char d[4] = {}, h[3] = {}, raw[2] = {char(v), 0};
            dec(d, v);
            set(num[0][v], "{", d, "}");
            // {0xH} or {0xHH}: upper-case digits, no leading zero
            h[0] = hexdig[v < 16 ? v : v >> 4];
            h[1] = v < 16 ? 0 : hexdig[v & 15];
            set(num[1][v], "{0x", h, "}");

            if (v == 0)
                one[v] = num[0][0];
            else if (v < 32)
                set(one[v], "{", ctlnames[v], "}");
            else if (v < 128)
                set(one[v], raw);
            else
                one[v] = num[0][v];

            if (v < nextnames)
                set(ext[v], "{", extnames[v], "}");
            else
                set(ext[v], "{000}{", d, "}");  // no name: the two bytes as numbers, one item
            ext[v].s[14] = v == 61 || v == 62 || v == 66;
        }
        for (unsigned v = 0; v < 2; v++)
            set(cr[v], "{", crnames[v], "}");
    }
};

// Made by the compiler, so a run spends nothing on it.  Not const: among
// the writable data, which every run reads anyway, it brings in no pages of
// its own, as it would in the read-only data.
constinit tables made;

const tables& tabs()
{
    return made;
}

}  // namespace

int16_t mactoascii(const uint8_t* in, char* out, uint16_t len, uint16_t cap)
{
    const tables& t = tabs();
    const size_t lim = cap < maxtext ? cap : maxtext;
    const size_t n = len;
    const uint16_t trig = trigkey;
    // kept in locals: a store to out may alias the globals
    uint16_t cmd = incommand, left = numleft;
    bool hexnext = false;
    size_t p = 0, o = 0, line = 0, lend;  // lend: where the line is full
    int16_t r = -1;

    // The host-command state after the extended key s has been written.
    auto steer = [&](uint8_t s) {
        if (s == trig)
            cmd = 1;
        if (s == 66)
            cmd = 0;
        if (cmd && s == 61)
            left = 2;
        if (cmd && s == 62) {
            left = 1;
            hexnext = true;
        }
    };

    // The item of the key stream at p, with p moved past it and the
    // host-command state brought up to date.
    auto next = [&]() -> const item& {
        uint8_t c = in[p++];
        if (left > 0) {
            const item& it = t.num[hexnext][c];
            hexnext = false;
            left--;
            return it;
        }
        if (c != 0 || p == n)
            return t.one[c];  // a lone 0 ends the stream: shown as the byte it is
        uint8_t s = in[p++];
        const item& it = t.ext[s];
        if (it.steers() || s == trig)
            steer(s);
        return it;
    };

    // The line break once the line holds linemax; false when it does not fit.
    auto linebreak = [&]() -> bool {
        if (o - line < linemax)
            return true;
        bool blank = in[p - 1] == 32;
        if (o + (blank ? 4 : 2) > lim)
            return false;
        if (blank) {
            out[o++] = '\\';
            out[o++] = '\\';
        }
        out[o++] = '\r';
        out[o++] = '\n';
        line = o;
        return true;
    };

    // Header: runs of bytes as themselves (0 as a space), cut at the mode
    // token and the line limit.
    const size_t hend = n < hdrlen ? n : hdrlen;
    const bool mode = hend > modebyte && in[modebyte] <= 1;
    while (p < hend) {
        if (mode && p == modebyte) {
            const item& it = t.cr[in[p++]];
            if (o + it.len() > lim)
                goto done;
            std::memcpy(out + o, it.s, it.len());
            o += it.len();
        } else {
            size_t k = (mode && p < modebyte ? modebyte : hend) - p;
            if (k > linemax - (o - line))
                k = linemax - (o - line);
            if (o + k > lim)
                goto done;
            for (size_t i = 0; i < k; i++)
                out[o + i] = in[p + i] ? char(in[p + i]) : ' ';
            o += k;
            p += k;
        }
        if (!linebreak())
            goto done;
    }

    // Key stream while the next item can be loaded and stored 16 bytes at
    // a time and its line break still fits: no capacity tests needed.
    lend = line + linemax;
    if (n >= 17 && lim >= 32) {
        const size_t pstop = n - 17, ostop = lim - 32;
        while (p <= pstop && o <= ostop) {
            // steps that cannot pass either bound: one takes at most 16 bytes
            // of input and gives at most 20 of text
            size_t b = std::min((pstop - p) / 16, (ostop - o) / 20);
            for (b++; b > 0; b--) {
                const uint8_t c = in[p];
                if (left == 0 && uint8_t(c - 32) < 96) {
                    // plain keys as one run, up to 16 and the line limit
#ifdef SIMD16
                    // 32 to 127 are exactly the bytes above 31 taken as signed
                    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + p));
                    unsigned m = unsigned(_mm_movemask_epi8(_mm_cmpgt_epi8(v, _mm_set1_epi8(31))));
                    size_t run = size_t(__builtin_ctz(~m));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), v);
#else
                    size_t run = 1;
                    while (run < 16 && uint8_t(in[p + run] - 32) < 96)
                        run++;
                    std::memcpy(out + o, in + p, 16);
#endif
                    if (o + run > lend)
                        run = lend - o;
                    o += run;
                    p += run;
                } else {
                    // next() without the end test: a scan code is always there
                    const item* it;
                    if (left > 0) {
                        it = &t.num[hexnext][c];
                        hexnext = false;
                        left--;
                        p++;
                    } else if (c != 0) {
                        it = &t.one[c];
                        p++;
                    } else {
                        const uint8_t s = in[p + 1];
                        it = &t.ext[s];
                        p += 2;
                        if (it->steers() || s == trig)
                            steer(s);
                    }
                    std::memcpy(out + o, it->s, 16);
                    o += it->len();
                }
                if (o >= lend) {
                    bool blank = in[p - 1] == 32;
                    std::memcpy(out + o, blank ? "\\\\\r\n" : "\r\n\0", 4);
                    o += blank ? 4 : 2;
                    line = o;
                    lend = o + linemax;
                }
            }
        }
    }

    // The rest item by item, every copy exact.  An item that does not fit
    // leaves the state as it was before it.
    while (p < n) {
        const uint16_t cmd0 = cmd, left0 = left;
        const item& it = next();
        if (o + it.len() > lim) {
            cmd = cmd0;
            left = left0;
            goto done;
        }
        std::memcpy(out + o, it.s, it.len());
        o += it.len();
        if (!linebreak())
            goto done;
    }
    r = int16_t(o);

done:
    incommand = cmd;
    numleft = left;
    return r;
}
