// Fake video BIOS, display memory, ports and BIOS data: the PC display model
// (display.h), where a port read answers what was last written to it (the
// CRT status register excepted), and a log of every call.
#pragma once

#include <cstdint>
#include <vector>

#include "display.h"
#include "platform.h"

namespace tolvenka {

namespace fake {

// The table's video, port and wait slots over hw below, each logged; a
// busy wait takes no time.
PLATVIDEO(PLATDECL, 0);
uint8_t inp(uint16_t port);
void outp(uint16_t port, uint8_t v);
void spin(uint16_t count);

// One recorded operation, in order:
//   'B' a video BIOS call: ah the function, al/bx/cx/dx its registers (02h: DH, DL in dx;
//       01h: CH, CL in cx; 06h: BH in bx ...)
//   'I' a read of port, answered v;  'O' a write of v to port;  'S' a busy wait of count (cx)
struct hwop {
    char kind;
    uint8_t ah, al;
    uint16_t bx, cx, dx;
    uint16_t port;
    uint8_t v;
    bool operator==(const hwop&) const = default;
};

// Log entries to compare with.
inline hwop biosop(uint8_t ah, uint8_t al = 0, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0)
{
    return {'B', ah, al, bx, cx, dx, 0, 0};
}
inline hwop outop(uint16_t port, uint8_t v) { return {'O', 0, 0, 0, 0, 0, port, v}; }
inline hwop inop(uint16_t port, uint8_t v) { return {'I', 0, 0, 0, 0, 0, port, v}; }
inline hwop spinop(uint16_t count) { return {'S', 0, 0, 0, count, 0, 0, 0}; }

// The model's state with the log; tests read it and may set it between
// calls.
struct fakehw : display {
    std::vector<hwop> log;
};
extern fakehw hw;  // the fake's display and ports

// The log without the reads of the CRT status register (their number
// depends on where the retrace happens to be) or with port traffic only.
std::vector<hwop> hwcalls();
std::vector<hwop> portlog();
std::vector<hwop> bioslog();
// The image of the current mode (B000h in mode 7, B800h otherwise).
uint8_t* hwimage();

// Back to the start: mode (2, 3 or 7 ...) with its display memory blank
// (20h, attribute 7), cursor at (0, 0) with the mode's usual shape, ports
// reading 0, log empty.
void hwreset(uint8_t mode = 3);

}  // namespace fake

}  // namespace tolvenka
