// The PC's display as a model both back ends wrap: the video BIOS, the two
// memory images, the CRT status and mode-control registers, the BIOS data
// byte 0040h:0065h.  The host draws it on a terminal; the fake logs the
// calls.
#pragma once

#include <cstdint>

#include "platform.h"

namespace tolvenka {

// The model's state: what the BIOS and the adapter hold.
struct display {
    uint8_t mode;      // current video mode
    uint8_t row, col;  // cursor of page 0
    uint16_t shape;    // cursor start line << 8 | end line
    uint8_t modebyte;  // BIOS data 0040h:0065h
    uint8_t modectl;   // the mode's adapter's mode-control register: bit 3 video on
    uint8_t status;    // CRT status register; bits 3 and 0 flip on every read
    uint8_t mono[vidbytes], color[vidbytes];
    uint8_t ports[0x400];  // what a read answers: the value last written
};

// A window of the screen, inclusive, cut to rows 0-24 and columns 0-79.
struct window {
    int top, left, bottom, right;
};

// Back to the start in mode: both images blank (20h, attribute 7), the
// cursor at (0, 0) with the mode's usual shape, the registers as the BIOS
// sets them, the ports reading 0.
void dispreset(display& d, uint8_t mode);
// The image of the current mode (B000h in mode 7, B800h otherwise).
uint8_t* dispimage(display& d);
// The video signal is on (mode-control bit 3).
inline bool dispvideo(const display& d) { return d.modectl & 8; }

// int 10h
void dispmode(display& d, uint8_t al);                       // 00h: bit 7 keeps memory
void dispshape(display& d, uint8_t ch, uint8_t cl);          // 01h
bool dispcurs(display& d, uint16_t bx, uint8_t dh, uint8_t dl);  // 02h: false, not page 0
uint16_t dispgetcurs(const display& d, uint16_t bx, uint8_t* dh, uint8_t* dl);  // 03h: CX
// 06h: false when the window is empty once cut, else the window in w and
// whether the whole screen was blanked in wiped
bool dispscroll(display& d, uint8_t al, uint8_t bh, uint8_t ch, uint8_t cl, uint8_t dh, uint8_t dl,
                window& w, bool& wiped);

// The image at seg:0: B000h the monochrome one, any other the colour one.
uint8_t* dispmem(display& d, uint16_t seg);
// A BIOS data byte: 0040h:0065h is the mode-control value, others 0.
uint8_t disppeek(const display& d, uint16_t seg, uint16_t off);
// port is a CRT status register (3BAh, 3DAh).
bool iscrtstatus(uint16_t port);
// A port read answers the value last written (the status register flips its
// retrace and display-enable bits on every read); a write to the mode's
// mode-control register switches the video signal.
uint8_t dispinp(display& d, uint16_t port);
void dispoutp(display& d, uint16_t port, uint8_t v);

}  // namespace tolvenka
