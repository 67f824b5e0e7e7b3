// Macro file to text form: the 100-byte header, then the key stream, each
// byte or key as one item, lines broken once they hold 69 characters.
#include <algorithm>
#include <cstring>

#include "convert.h"
#include "simd16.h"  // runs of plain keys 16 at a time

// The run's host-command state: set at program start, never reset by the
// converter, so a second call goes on where the first one stopped.
uint16_t trigkey = trigalt, incommand, numleft;

namespace {

// An item's text, made once, zero-padded to 16 bytes for one fixed-size copy where room allows (what
// follows overwrites the padding).  Items stay within 13 characters; byte 14 marks scan codes that steer
// a host command, byte 15 is the length.
struct item {
    char s[16] = {};
    constexpr unsigned len() const { return uint8_t(s[15]); }
    constexpr bool steers() const { return s[14] != 0; }
};

struct tables {
    item one[256] = {};     // a key byte outside arguments (0: a lone 0 at the end)
    item ext[256] = {};     // the extended key of each scan code
    item num[2][256] = {};  // numeric tokens: decimal, hexadecimal
    item cr[ncr] = {};      // the mode tokens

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
            else if (v < nctl)
                set(one[v], "{", ctlnames[v], "}");
            else if (v < 128)
                set(one[v], raw);
            else
                one[v] = num[0][v];

            if (v < nextn)
                set(ext[v], "{", extnames[v], "}");
            else
                set(ext[v], "{000}{", d, "}");  // no name: the two bytes as numbers, one item
            ext[v].s[14] = v == hostargs || v == hosthex || v == hostclose;
        }
        for (unsigned v = 0; v < ncr; v++)
            set(cr[v], "{", crnames[v], "}");
    }
};

// Made by the compiler, so a run spends nothing on it.  Not const: among
// the writable data, which every run reads anyway, it brings in no pages of
// its own, as it would in the read-only data.
constinit tables made;


// One call's writing: the header, then key-stream items as 16-byte copies while they fit, then the rest
// one by one.  Only the converter's copy (unwatched) takes the fast path; the checker's tells w each item.
template <bool watched>
struct writer {
    const tables& t;
    const uint8_t* in;
    char* out;
    size_t n, lim;
    uint16_t trig;
    hoststate h;  // kept here: a store to out may alias the globals
    m2awatch* w;
    size_t p = 0, o = 0, line = 0;  // line: where the line began

    void tell(size_t p0, size_t o0, size_t bytes, size_t len, size_t brk)
    {
        if constexpr (watched)
            w->item({uint32_t(p0), uint32_t(o0), uint16_t(len), uint8_t(bytes), uint8_t(brk), len > 1});
    }

    // The key-stream item at p; p moves past it and the host-command state follows.  A lone 0 at the end
    // shows as that byte; mayend false: a scan code is known to follow.
    template <bool mayend>
    const item& next()
    {
        const uint8_t c = in[p++];
        if (h.left > 0) {
            const item& it = t.num[h.hex][c];
            h.hex = false;
            h.left--;
            return it;
        }
        if (c != 0 || (mayend && p == n))
            return t.one[c];
        const uint8_t s = in[p++];
        const item& it = t.ext[s];
        if (it.steers() || s == trig)
            steer(h, s, trig);
        return it;
    }

    // The line break once the line holds linemax: the characters it took,
    // -1 when it does not fit.
    int linebreak()
    {
        if (o - line < linemax)
            return 0;
        const bool blank = in[p - 1] == 32;
        if (o + (blank ? 4 : 2) > lim)
            return -1;
        if (blank) {
            out[o++] = '\\';
            out[o++] = '\\';
        }
        out[o++] = '\r';
        out[o++] = '\n';
        line = o;
        return blank ? 4 : 2;
    }

    // Runs of bytes as themselves (0 as a space), cut at the mode token and
    // the line limit.  False when the text does not fit.
    bool header()
    {
        const size_t hend = n < hdrlen ? n : hdrlen;
        const bool mode = hend > modebyte && in[modebyte] < ncr;
        while (p < hend) {
            const size_t p0 = p, o0 = o;
            if (mode && p == modebyte) {
                const item& it = t.cr[in[p++]];
                if (o + it.len() > lim)
                    return false;
                std::memcpy(out + o, it.s, it.len());
                o += it.len();
            } else {
                size_t k = (mode && p < modebyte ? modebyte : hend) - p;
                if (k > linemax - (o - line))
                    k = linemax - (o - line);
                if (o + k > lim)
                    return false;
                for (size_t i = 0; i < k; i++)
                    out[o + i] = in[p + i] ? char(in[p + i]) : ' ';
                o += k;
                p += k;
            }
            const size_t o1 = o;
            const int brk = linebreak();
            if (brk < 0)
                return false;
            if (p - p0 == 1)
                tell(p0, o0, 1, o1 - o0, size_t(brk));
            else
                for (size_t i = 0; i < p - p0; i++)
                    tell(p0 + i, o0 + i, 1, 1, i + 1 == p - p0 ? size_t(brk) : 0);
        }
        return true;
    }

    // The key stream while the next item can be loaded and stored 16 bytes
    // at a time and its line break still fits: no capacity tests needed.
    void fast()
    {
        if (n < 17 || lim < 32)
            return;
        size_t lend = line + linemax;  // where the line is full
        const size_t pstop = n - 17, ostop = lim - 32;
        while (p <= pstop && o <= ostop) {
            // steps that cannot pass either bound: one takes at most 16 bytes
            // of input and gives at most 20 of text
            size_t b = std::min((pstop - p) / 16, (ostop - o) / 20);
            for (b++; b > 0; b--) {
                if (h.left == 0 && uint8_t(in[p] - 32) < 96) {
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
                    const item& it = next<false>();
                    std::memcpy(out + o, it.s, 16);
                    o += it.len();
                }
                if (o >= lend) {
                    const bool blank = in[p - 1] == 32;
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
    bool rest()
    {
        while (p < n) {
            const hoststate h0 = h;
            const size_t p0 = p, o0 = o;
            const item& it = next<true>();
            if (o + it.len() > lim) {
                h = h0;
                return false;
            }
            std::memcpy(out + o, it.s, it.len());
            o += it.len();
            const int brk = linebreak();
            if (brk < 0)
                return false;
            tell(p0, o0, p - p0, it.len(), size_t(brk));
        }
        return true;
    }

    int16_t run()
    {
        bool done = header();
        if constexpr (!watched)
            if (done)
                fast();
        done = done && rest();
        return done ? int16_t(o) : int16_t(-1);
    }
};

template <bool watched>
int16_t write(const uint8_t* in, char* out, uint16_t len, uint16_t cap, uint16_t trig, hoststate& h, m2awatch* w)
{
    // the answer is a signed 16-bit count: no longer text can be answered
    const size_t lim = cap < maxtext ? cap : maxtext;
    writer<watched> wr{made, in, out, len, lim, trig, h, w};
    const int16_t r = wr.run();
    h = wr.h;
    return r;
}

// The run's state in and out of a write.
template <bool watched>
int16_t writerun(const uint8_t* in, char* out, uint16_t len, uint16_t cap, m2awatch* w)
{
    hoststate h{incommand, numleft, false};
    const int16_t r = write<watched>(in, out, len, cap, trigkey, h, w);
    incommand = h.cmd;
    numleft = h.left;
    return r;
}

}  // namespace

int16_t mactoascii(const uint8_t* in, char* out, uint16_t len, uint16_t cap)
{
    return writerun<false>(in, out, len, cap, nullptr);
}

int16_t macscan(const uint8_t* in, char* out, uint16_t len, uint16_t cap, m2awatch& w)
{
    return writerun<true>(in, out, len, cap, &w);
}

int16_t mactofresh(const uint8_t* in, char* out, uint16_t len, uint16_t cap, uint16_t trig, m2awatch* w)
{
    hoststate h{};
    return w ? write<true>(in, out, len, cap, trig, h, w) : write<false>(in, out, len, cap, trig, h, nullptr);
}
