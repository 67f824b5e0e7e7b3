#include "fake_hw.h"

#include <algorithm>
#include <cstring>

namespace fake {

fakehw hw;

namespace {

bool isstatus(uint16_t port) { return port == 0x3DA || port == 0x3BA; }

void blank(uint8_t* img, uint8_t attr)
{
    for (int i = 0; i < vidbytes; i += 2) {
        img[i] = ' ';
        img[i + 1] = attr;
    }
}

// The mode-control value the BIOS writes (and keeps at 0040h:0065h).
uint8_t modectl(uint8_t mode)
{
    static const uint8_t tab[8] = {0x2C, 0x28, 0x2D, 0x29, 0x2A, 0x2E, 0x1E, 0x29};
    return mode < 8 ? tab[mode] : 0x29;
}

void setmode(uint8_t mode)
{
    hw.mode = mode;
    hw.row = hw.col = 0;
    hw.shape = mode == 7 ? 0x0B0C : 0x0607;
    hw.modebyte = modectl(mode);
}

}  // namespace

uint8_t* hwimage() { return hw.mode == 7 ? hw.mono : hw.color; }

uint8_t vgetmode()
{
    hw.log.push_back(biosop(0x0F));
    return hw.mode;
}

void vsetmode(uint8_t al)
{
    hw.log.push_back(biosop(0x00, al));
    setmode(al & 0x7F);
    if (!(al & 0x80))
        blank(hwimage(), 7);
}

void vsetshape(uint16_t bx, uint8_t ch, uint8_t cl, uint16_t dx)
{
    hw.log.push_back(biosop(0x01, 0, bx, uint16_t(ch << 8 | cl), dx));
    hw.shape = uint16_t(ch << 8 | cl);
}

void vsetcurs(uint16_t bx, uint8_t dh, uint8_t dl)
{
    hw.log.push_back(biosop(0x02, 0, bx, 0, uint16_t(dh << 8 | dl)));
    if ((bx >> 8) == 0) {
        hw.row = dh;
        hw.col = dl;
    }
}

uint16_t vgetcurs(uint16_t bx, uint8_t* dh, uint8_t* dl)
{
    hw.log.push_back(biosop(0x03, 0, bx));
    *dh = (bx >> 8) == 0 ? hw.row : 0;
    *dl = (bx >> 8) == 0 ? hw.col : 0;
    return hw.shape;
}

// Scroll window up: AL rows (0 or more than the window: blank it), blanks
// in attribute BH; the window is clipped to the screen as the BIOS does.
void vscroll(uint8_t al, uint8_t bh, uint8_t ch, uint8_t cl, uint8_t dh, uint8_t dl)
{
    hw.log.push_back(biosop(0x06, al, uint16_t(bh << 8), uint16_t(ch << 8 | cl), uint16_t(dh << 8 | dl)));
    int top = ch, left = cl, bottom = std::min<int>(dh, 24), right = std::min<int>(dl, 79);
    if (top > bottom || left > right)
        return;
    int height = bottom - top + 1, n = al == 0 || al > height ? height : al;
    uint8_t* img = hwimage();
    size_t w = size_t(right - left + 1) * 2;
    for (int r = top; r <= bottom; r++) {
        uint8_t* dst = img + r * 160 + left * 2;
        if (r + n <= bottom) {
            std::memcpy(dst, img + (r + n) * 160 + left * 2, w);
            continue;
        }
        for (size_t i = 0; i < w; i += 2) {
            dst[i] = ' ';
            dst[i + 1] = bh;
        }
    }
}

uint8_t* vidmem(uint16_t seg) { return seg == monoseg ? hw.mono : hw.color; }

uint8_t peek(uint16_t seg, uint16_t off)
{
    if (seg == 0x40 && off == 0x65)
        return hw.modebyte;
    return 0;
}

uint8_t inp(uint16_t port)
{
    uint8_t v;
    if (isstatus(port)) {
        hw.status ^= 0x09;
        v = hw.status;
    } else {
        v = hw.ports[port & 0x3FF];
    }
    hw.log.push_back(inop(port, v));
    return v;
}

void outp(uint16_t port, uint8_t v)
{
    hw.log.push_back(outop(port, v));
    if (!isstatus(port))
        hw.ports[port & 0x3FF] = v;
}

void spin(uint16_t count) { hw.log.push_back(spinop(count)); }

std::vector<hwop> hwcalls()
{
    std::vector<hwop> r;
    for (const hwop& o : hw.log)
        if (!(o.kind == 'I' && isstatus(o.port)))
            r.push_back(o);
    return r;
}

std::vector<hwop> portlog()
{
    std::vector<hwop> r;
    for (const hwop& o : hw.log)
        if (o.kind == 'I' || o.kind == 'O')
            r.push_back(o);
    return r;
}

std::vector<hwop> bioslog()
{
    std::vector<hwop> r;
    for (const hwop& o : hw.log)
        if (o.kind == 'B')
            r.push_back(o);
    return r;
}

void hwreset(uint8_t mode)
{
    hw.log.clear();
    std::memset(hw.ports, 0, sizeof hw.ports);
    hw.status = 0;
    blank(hw.mono, 7);
    blank(hw.color, 7);
    setmode(mode);
}

}  // namespace fake
