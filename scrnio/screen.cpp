// Screen state, first-use initialisation and the primitives beneath every
// screen routine: attribute mapping, the direct-write switch, the video
// signal bracket, cursor position and shape, the whole-screen clear.
#include <cstring>

#include "platform.h"
#include "rt.h"
#include "scrnio.h"

using namespace tolvenka;

uint16_t scrnbytes = 4000;
uint16_t vidpage;
int16_t vidmode;
uint16_t scrnpos;
uint8_t* scrnbuf;
uint8_t* shadowbuf;
uint8_t* vidmem;
uint8_t* savedbuf;
uint16_t crtport;
uint16_t scrndirty;
uint16_t curshape = 0x0C0D;
uint16_t colorok = 1;
uint16_t vidhold;
uint16_t fillattr = 7;

namespace {

// Both tests answer false while vidmem is null, so setshape treats a display not yet set up as
// colour.
bool ismono() { return vidmem && vidmem == plat->vidmem(monoseg); }
bool iscolor() { return vidmem && vidmem == plat->vidmem(colorseg); }

}  // namespace

void scrninit()
{
    if (scrnbuf)
        return;
    scrnsetup();
    // Has to follow scrnsetup, because setshape needs vidmem to tell the displays apart.
    setshape(curshape);
}

void scrnsetup()
{
    int16_t mode = plat->vgetmode();
    if (mode != 3 && mode != 7) {
        plat->vsetmode(3);
        mode = 3;
    }
    vidmode = mode;
    if (mode == 7) {
        vidmem = plat->vidmem(monoseg);
        crtport = monoport;
    } else {
        vidmem = plat->vidmem(colorseg);
        crtport = colorport;
    }
    // Set before scrnclear, which fills scrnbuf. A non-null scrnbuf is also what tells scrninit
    // that the work is done.
    shadowbuf = scrnbuf = static_cast<uint8_t*>(xalloc(uint16_t(scrnbytes + 10)));
    scrnclear();
}

uint16_t monoattr(int16_t a)
{
    if (vidmode != 7 && colorok)
        return uint16_t(a);
    // Large values are taken out first, as the later tests have no upper bound: 90h gives F0h, 0Ch
    // gives 15, and 4 or a negative value falls through to 7.
    if (a >= 0x80 && a <= 0x8F)
        return 0x87;
    if (a > 0x8F)
        return 0xF0;
    if (a >= 16)
        return 0x70;
    if (a == 2)
        return 15;
    if (a == 8)
        return 8;
    if (a >= 9)
        return 15;
    return 7;
}

uint16_t setcolor(uint16_t flag)
{
    colorok = flag;
    return flag;
}

void vidoff()
{
    scrninit();
    if (!iscolor())
        return;
    uint16_t status = uint16_t(crtport + 6);
    // A retrace already under way is waited out, so that the second loop catches the start of a
    // new one. Both loops spin until inp reports the change.
    while (plat->inp(status) & retracebit) {
    }
    while (!(plat->inp(status) & retracebit)) {
    }
    plat->outp(uint16_t(crtport + 4), blankmode);
}

void vidon()
{
    scrninit();
    if (!iscolor())
        return;
    plat->outp(uint16_t(crtport + 4), plat->peek(modeseg, modeoff));
}

void scrndirect(uint16_t flag)
{
    if (flag) {
        // A second nonzero call must not save vidmem over the put-aside pointer, or the way back
        // would be lost. scrnbuf must already be set, since a null savedbuf means no direct write
        // is open.
        if (!savedbuf) {
            savedbuf = scrnbuf;
            scrnbuf = vidmem;
        }
    } else if (savedbuf) {
        scrnbuf = savedbuf;
        savedbuf = nullptr;
    }
}

void scrncurs(int16_t row, int16_t col)
{
    plat->vsetcurs(vidpage, uint8_t(row), uint8_t(col));
    scrnpos = uint16_t(row * 160 + col * 2);
}

void setshape(uint16_t shape)
{
    uint8_t start = uint8_t(shape >> 8), end = uint8_t(shape);
    if (!ismono()) {
        // 0Ch and 0Dh become 6 and 7. curshape keeps the adjusted lines, so setting 0607h again
        // changes nothing.
        if (start > 7)
            start -= 6;
        if (end > 7)
            end -= 6;
    }
    plat->vsetshape(vidpage, start, end, 0);
    curshape = uint16_t(start << 8 | end);
}

void scrnclear()
{
    bufclear(scrnbuf);
    scrncurs(0, 0);
    scrnpos = 0;
    vidclear();
    scrndirty = 0;
}

void bufclear(uint8_t* p)
{
    if (!p)
        return;
    for (int i = 0; i < 4000; i += 2) {
        p[i] = ' ';
        p[i + 1] = 7;
    }
}

void vidclear()
{
    plat->vscroll(0, 7, 0, 0, 24, 79);
    scrncurs(0, 0);
    scrnpos = 0;
}

void tolvenka::scrnreset()
{
    // Goes by shadowbuf, as scrnbuf may point at display memory during a direct write. xfree would
    // end the program on a block the heap does not own.
    if (shadowbuf && heapowns(shadowbuf))
        xfree(shadowbuf);
    scrnbytes = 4000;
    vidpage = 0;
    vidmode = 0;
    scrnpos = 0;
    scrnbuf = shadowbuf = vidmem = savedbuf = nullptr;
    crtport = 0;
    scrndirty = 0;
    curshape = 0x0C0D;
    colorok = 1;
    vidhold = 0;
    fillattr = 7;
    std::memset(cursrows, 0, sizeof cursrows);
    std::memset(curscols, 0, sizeof curscols);
    std::memset(cursshapes, 0, sizeof cursshapes);
    cursdepth = 0;
}
