// Macro file to text form: the 100-byte header, then the key stream, each
// byte or key as one item, lines broken once they hold 69 characters.
#include <cstring>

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

const char hexdig[] = "0123456789ABCDEF";

// "{" name "}" at o; false when it does not fit below lim.
inline bool token(char* out, unsigned& o, unsigned lim, const char* name)
{
    size_t n = std::strlen(name);
    if (o + n + 2 > lim)
        return false;
    out[o] = '{';
    std::memcpy(out + o + 1, name, n);
    out[o + n + 1] = '}';
    o += unsigned(n) + 2;
    return true;
}

// {ddd}: three decimal digits.
inline void putdec(char* out, unsigned& o, uint8_t v)
{
    out[o] = '{';
    out[o + 1] = char('0' + v / 100);
    out[o + 2] = char('0' + v / 10 % 10);
    out[o + 3] = char('0' + v % 10);
    out[o + 4] = '}';
    o += 5;
}

// {0xH} or {0xHH}: upper-case digits, no leading zero.
inline unsigned hexsize(uint8_t v) { return v < 16 ? 5 : 6; }
inline void puthex(char* out, unsigned& o, uint8_t v)
{
    out[o++] = '{';
    out[o++] = '0';
    out[o++] = 'x';
    if (v >= 16)
        out[o++] = hexdig[v >> 4];
    out[o++] = hexdig[v & 15];
    out[o++] = '}';
}

// The host-command state after the extended key s has been written.
inline bool newstate(uint8_t s)
{
    bool hex = false;
    if (s == trigkey)
        incommand = 1;
    if (s == 66)
        incommand = 0;
    if (incommand && s == 61)
        numleft = 2;
    if (incommand && s == 62) {
        numleft = 1;
        hex = true;
    }
    return hex;
}

}  // namespace

int16_t mactoascii(const uint8_t* in, char* out, uint16_t len, uint16_t cap)
{
    const unsigned lim = cap < maxtext ? cap : maxtext;
    unsigned p = 0, o = 0, line = 0;
    bool hexnext = false;

    while (p < len) {
        uint8_t c = in[p++];
        if (p <= hdrlen) {
            if (p - 1 == modebyte && c <= 1) {
                if (!token(out, o, lim, crnames[c]))
                    return -1;
            } else {
                if (o + 1 > lim)
                    return -1;
                out[o++] = c ? char(c) : ' ';
            }
        } else if (c == 0 && numleft == 0) {
            if (p == len) {
                // a lone 0 ends the stream: shown as the byte it is
                if (o + 5 > lim)
                    return -1;
                putdec(out, o, 0);
            } else {
                uint8_t s = in[p++];
                if (s < nextnames) {
                    if (!token(out, o, lim, extnames[s]))
                        return -1;
                } else {
                    // no name: the two bytes as numbers, one item
                    if (o + 10 > lim)
                        return -1;
                    putdec(out, o, 0);
                    putdec(out, o, s);
                }
                if (newstate(s))
                    hexnext = true;
            }
        } else if (c >= 32 && c <= 127 && numleft == 0) {
            if (o + 1 > lim)
                return -1;
            out[o++] = char(c);
        } else if (c >= 128 || numleft > 0) {
            if (hexnext) {
                if (o + hexsize(c) > lim)
                    return -1;
                puthex(out, o, c);
            } else {
                if (o + 5 > lim)
                    return -1;
                putdec(out, o, c);
            }
            hexnext = false;
            if (numleft > 0)
                numleft--;
        } else {
            if (!token(out, o, lim, ctlnames[c]))
                return -1;
        }

        if (o - line >= linemax) {
            bool blank = in[p - 1] == 32;
            if (o + (blank ? 4 : 2) > lim)
                return -1;
            if (blank) {
                out[o++] = '\\';
                out[o++] = '\\';
            }
            out[o++] = '\r';
            out[o++] = '\n';
            line = o;
        }
    }
    return int16_t(o);
}
