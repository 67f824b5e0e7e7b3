#include "display.h"

#include <algorithm>
#include <cstring>

namespace {

void blank(uint8_t* img, uint8_t attr)
{
    for (int i = 0; i < vidbytes; i += 2) {
        img[i] = ' ';
        img[i + 1] = attr;
    }
}

// The mode-control value the BIOS writes for a mode (and keeps at
// 0040h:0065h).
uint8_t modectl(uint8_t mode)
{
    static const uint8_t tab[8] = {0x2C, 0x28, 0x2D, 0x29, 0x2A, 0x2E, 0x1E, 0x29};
    return mode < 8 ? tab[mode] : 0x29;
}

void setmode(display& d, uint8_t mode)
{
    d.mode = mode;
    d.row = d.col = 0;
    d.shape = mode == 7 ? 0x0B0C : 0x0607;
    d.modectl = d.modebyte = modectl(mode);
}

// the mode-control register of the adapter the current mode runs on
uint16_t modeport(const display& d) { return d.mode == 7 ? 0x3B8 : 0x3D8; }

}  // namespace

void dispreset(display& d, uint8_t mode)
{
    std::memset(d.ports, 0, sizeof d.ports);
    d.status = 0;
    blank(d.mono, 7);
    blank(d.color, 7);
    setmode(d, mode);
}

uint8_t* dispimage(display& d) { return d.mode == 7 ? d.mono : d.color; }

void dispmode(display& d, uint8_t al)
{
    setmode(d, al & 0x7F);
    if (!(al & 0x80))
        blank(dispimage(d), 7);
}

void dispshape(display& d, uint8_t ch, uint8_t cl) { d.shape = uint16_t(ch << 8 | cl); }

bool dispcurs(display& d, uint16_t bx, uint8_t dh, uint8_t dl)
{
    if ((bx >> 8) != 0)
        return false;
    d.row = dh;
    d.col = dl;
    return true;
}

uint16_t dispgetcurs(const display& d, uint16_t bx, uint8_t* dh, uint8_t* dl)
{
    *dh = (bx >> 8) == 0 ? d.row : 0;
    *dl = (bx >> 8) == 0 ? d.col : 0;
    return d.shape;
}

// Scroll window up by AL rows (0, or more than the window's height, blanks
// it) with blanks of attribute BH; the window is cut to the screen as the
// BIOS does.
bool dispscroll(display& d, uint8_t al, uint8_t bh, uint8_t ch, uint8_t cl, uint8_t dh, uint8_t dl,
                window& w, bool& wiped)
{
    w = {ch, cl, std::min<int>(dh, 24), std::min<int>(dl, 79)};
    if (w.top > w.bottom || w.left > w.right)
        return false;
    int height = w.bottom - w.top + 1, n = al == 0 || al > height ? height : al;
    uint8_t* img = dispimage(d);
    size_t wb = size_t(w.right - w.left + 1) * 2;
    for (int r = w.top; r <= w.bottom; r++) {
        uint8_t* dst = img + r * 160 + w.left * 2;
        if (r + n <= w.bottom) {
            std::memmove(dst, img + (r + n) * 160 + w.left * 2, wb);
            continue;
        }
        for (size_t i = 0; i < wb; i += 2) {
            dst[i] = ' ';
            dst[i + 1] = bh;
        }
    }
    wiped = w.top == 0 && w.left == 0 && w.bottom == 24 && w.right == 79 && n == height;
    return true;
}

uint8_t* dispmem(display& d, uint16_t seg) { return seg == monoseg ? d.mono : d.color; }

uint8_t disppeek(const display& d, uint16_t seg, uint16_t off)
{
    return seg == 0x40 && off == 0x65 ? d.modebyte : 0;
}

bool iscrtstatus(uint16_t port) { return port == 0x3DA || port == 0x3BA; }

// The status register flips its retrace bit (3) and display-enable bit (0)
// on every read, so that waits for either edge end at once.
uint8_t dispinp(display& d, uint16_t port)
{
    if (iscrtstatus(port))
        return d.status ^= 0x09;
    return d.ports[port & 0x3FF];
}

void dispoutp(display& d, uint16_t port, uint8_t v)
{
    if (iscrtstatus(port))
        return;
    d.ports[port & 0x3FF] = v;
    if (port == modeport(d))
        d.modectl = v;
}
