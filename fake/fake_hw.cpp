/*
 * Puts the video and port services over one shared display model, hw: BIOS-style calls and port
 * accesses append an entry to hw.log and hand the work to the model, while vidmem, peek and
 * hwimage reach the model without an entry. The log getters return filtered copies in call order,
 * so a later call or hwreset leaves them unchanged.
 */
#include "fake_hw.h"

namespace tolvenka {

namespace fake {

fakehw hw;

uint8_t* hwimage() { return dispimage(hw); }

uint8_t vgetmode()
{
    hw.log.push_back(biosop(0x0F));
    return hw.mode;
}

void vsetmode(uint8_t al)
{
    hw.log.push_back(biosop(0x00, al));
    dispmode(hw, al);
}

void vsetshape(uint16_t bx, uint8_t ch, uint8_t cl, uint16_t dx)
{
    // The byte pair is packed as in a 16-bit register, high byte first: ch 6 and cl 7 are logged
    // as cx 0607h.
    hw.log.push_back(biosop(0x01, 0, bx, uint16_t(ch << 8 | cl), dx));
    dispshape(hw, ch, cl);
}

void vsetcurs(uint16_t bx, uint8_t dh, uint8_t dl)
{
    hw.log.push_back(biosop(0x02, 0, bx, 0, uint16_t(dh << 8 | dl)));
    dispcurs(hw, bx, dh, dl);
}

uint16_t vgetcurs(uint16_t bx, uint8_t* dh, uint8_t* dl)
{
    hw.log.push_back(biosop(0x03, 0, bx));
    return dispgetcurs(hw, bx, dh, dl);
}

void vscroll(uint8_t al, uint8_t bh, uint8_t ch, uint8_t cl, uint8_t dh, uint8_t dl)
{
    hw.log.push_back(biosop(0x06, al, uint16_t(bh << 8), uint16_t(ch << 8 | cl), uint16_t(dh << 8 | dl)));
    // The model's call takes these two, but nothing here reads them afterwards.
    window w;
    bool wiped;
    dispscroll(hw, al, bh, ch, cl, dh, dl, w, wiped);
}

uint8_t* vidmem(uint16_t seg) { return dispmem(hw, seg); }

uint8_t peek(uint16_t seg, uint16_t off) { return disppeek(hw, seg, off); }
PLATVIDEO(PLATSAME, fake);

uint8_t inp(uint16_t port)
{
    // The model is read before logging because the entry carries the value answered.
    uint8_t v = dispinp(hw, port);
    hw.log.push_back(inop(port, v));
    return v;
}

void outp(uint16_t port, uint8_t v)
{
    hw.log.push_back(outop(port, v));
    dispoutp(hw, port, v);
}

void spin(uint16_t count) { hw.log.push_back(spinop(count)); }

std::vector<hwop> hwcalls()
{
    // Only reads of the status port are dropped; a write to it stays.
    std::vector<hwop> r;
    for (const hwop& o : hw.log)
        if (!(o.kind == 'I' && iscrtstatus(o.port)))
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
    // The log belongs to fakehw, not to display, so it is cleared here.
    hw.log.clear();
    dispreset(hw, mode);
}

}  // namespace fake

}  // namespace tolvenka
