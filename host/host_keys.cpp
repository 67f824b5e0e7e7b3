// The keyboard's decoder (host_keys.h).
#include "host_keys.h"

namespace tolvenka {

namespace host {

namespace {

// PC scan codes of the keys the terminal sends as sequences: plain, with
// Shift, with Ctrl, with Alt.
enum { kup, kdown, kright, kleft, khome, kend, kpgup, kpgdn, kins, kdel, kf1 };
const uint8_t scans[][4] = {
    {72, 72, 141, 152},   {80, 80, 145, 160},   {77, 77, 116, 157},  {75, 75, 115, 155},
    {71, 71, 119, 151},   {79, 79, 117, 159},   {73, 73, 132, 153},  {81, 81, 118, 161},
    {82, 82, 146, 162},   {83, 83, 147, 163},   {59, 84, 94, 104},   {60, 85, 95, 105},
    {61, 86, 96, 106},    {62, 87, 97, 107},    {63, 88, 98, 108},   {64, 89, 99, 109},
    {65, 90, 100, 110},   {66, 91, 101, 111},   {67, 92, 102, 112},  {68, 93, 103, 113},
    {133, 135, 137, 139}, {134, 136, 138, 140},
};
constexpr int nkeys = int(sizeof scans / sizeof scans[0]);

// xterm's modifier parameter: 1 + (Shift 1, Alt 2, Ctrl 4); Alt wins, then
// Ctrl, as at the PC keyboard.
int scanof(int key, int mod)
{
    if (key < 0 || key >= nkeys)
        return -1;
    int m = mod > 1 ? mod - 1 : 0;
    return scans[key][m & 2 ? 3 : m & 4 ? 2 : m & 1 ? 1 : 0];
}

// The key of a final byte of "ESC [ ... x" or "ESC O x" without a number.
int letterkey(int c)
{
    switch (c) {
    case 'A': return kup;
    case 'B': return kdown;
    case 'C': return kright;
    case 'D': return kleft;
    case 'H': return khome;
    case 'F': return kend;
    case 'P': case 'Q': case 'R': case 'S': return kf1 + (c - 'P');
    default: return -1;
    }
}

// The key of "ESC [ n ~" (vt220 and xterm numbering; 1 and 4 are rxvt's and
// the Linux console's Home and End, 7 and 8 rxvt's).
int tildekey(int n)
{
    switch (n) {
    case 1: case 7: return khome;
    case 4: case 8: return kend;
    case 2: return kins;
    case 3: return kdel;
    case 5: return kpgup;
    case 6: return kpgdn;
    case 11: case 12: case 13: case 14: case 15: return kf1 + (n - 11);
    case 17: case 18: case 19: case 20: case 21: return kf1 + 5 + (n - 17);
    case 23: case 24: return kf1 + 10 + (n - 23);
    default: return -1;
    }
}

// Alt with a letter or digit, which terminals send as ESC and the key.
int altscan(int c)
{
    static const char rows[] = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0zxcvbnm";
    if (c >= 'A' && c <= 'Z')
        c += 'a' - 'A';
    if (c >= 'a' && c <= 'z')
        for (int i = 0; i < int(sizeof rows); i++)
            if (rows[i] == c)
                return 16 + i;
    if (c >= '1' && c <= '9')
        return 120 + (c - '1');
    if (c == '0')
        return 129;
    return -1;
}

// The rest of "ESC [" or "ESC O", its bytes after the Esc in got: the scan
// code, -1 for a whole sequence of no known key (dropped), -2 for a cut one
// (its bytes given back).
int sequence(bytesource& in, uint8_t* got, int& ngot)
{
    uint8_t intro = got[0];
    int par[4] = {0, 0, 0, 0};
    int npar = 0;
    constexpr int keepmax = 16;
    bool over = false;
    for (;;) {
        int c = in.get(escwait);
        if (c < 0)
            return -2;
        if (ngot <= keepmax)
            got[ngot++] = uint8_t(c);
        else
            over = true;  // too long for any key of ours; read to its end
        if (c < 0x20 || c == 0x7F)
            return -2;  // keys typed after Esc and [ or O: not a sequence
        if (intro == 'O') {
            // SS3: an optional modifier digit, then the final letter
            if (c >= '0' && c <= '9') {
                if (par[1] < 1000)
                    par[1] = par[1] * 10 + (c - '0');
                continue;
            }
            return over ? -1 : scanof(letterkey(c), par[1]);
        }
        if (ngot == 2 && c == '[') {
            // the Linux console's F1 to F5: ESC [ [ A .. E
            int d = in.get(escwait);
            if (d < 0)
                return -2;
            got[ngot++] = uint8_t(d);
            return d >= 'A' && d <= 'E' ? scanof(kf1 + (d - 'A'), 0) : -1;
        }
        if (c >= '0' && c <= '9') {
            if (npar < 4 && par[npar] < 1000)
                par[npar] = par[npar] * 10 + (c - '0');
        } else if (c == ';') {
            npar++;
        } else if (c >= 0x20 && c <= 0x3F) {
            // other parameter and intermediate bytes: no key of ours
            npar = 4;
        } else {
            if (c < 0x40 || c > 0x7E || npar >= 4 || over)
                return -1;
            int p1 = par[0] > 0 ? par[0] : 1;
            int mod = npar >= 1 ? par[1] : 0;
            if (c == '~')
                return scanof(tildekey(p1), mod);
            if (c == 'Z' && p1 == 1)
                return 15;  // Shift-Tab
            if (p1 != 1)
                return -1;
            return scanof(letterkey(c), mod);
        }
    }
}

}  // namespace

int nextkey(bytesource& in, bool wait, bool tty, uint8_t codes[2])
{
    for (;;) {
        int c = in.get(wait ? -1 : 0);
        if (c < 0)
            return 0;
        if (c != 27) {
            // a terminal's Backspace sends DEL where the PC key gives BS
            codes[0] = tty && c == 127 ? 8 : uint8_t(c);
            return 1;
        }
        codes[0] = 27;
        int d = in.get(escwait);
        if (d < 0)
            return 1;
        if (d == '[' || d == 'O') {
            uint8_t got[24] = {uint8_t(d)};
            int ngot = 1;
            int s = sequence(in, got, ngot);
            if (s >= 0) {
                codes[0] = 0;
                codes[1] = uint8_t(s);
                return 2;
            }
            if (s == -1)
                continue;  // a key we cannot name: as if not pressed
            in.unget(got, ngot);
        } else if (int s = altscan(d); s >= 0) {
            codes[0] = 0;
            codes[1] = uint8_t(s);
            return 2;
        } else {
            uint8_t b = uint8_t(d);
            in.unget(&b, 1);
        }
        // Esc, then what followed it as keys of their own
        return 1;
    }
}

}  // namespace host

}  // namespace tolvenka
