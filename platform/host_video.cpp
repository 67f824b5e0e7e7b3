// Placeholder until the host video model lands.
#include "host.h"

namespace host {
namespace {
// Static storage: zero at start, and valid for as long as the program runs.
uint8_t mono[vidbytes], color[vidbytes];
}
uint8_t vgetmode() { return 3; }
void vsetmode(uint8_t) {}
void vsetshape(uint16_t, uint8_t, uint8_t, uint16_t) {}
void vsetcurs(uint16_t, uint8_t, uint8_t) {}
// Writes through both pointers, so neither may be null.
uint16_t vgetcurs(uint16_t, uint8_t* dh, uint8_t* dl) { *dh = *dl = 0; return 0x0607; }
void vscroll(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
// Segments other than monoseg all get the color image, never null.
uint8_t* vidmem(uint16_t seg) { return seg == monoseg ? mono : color; }
uint8_t peek(uint16_t, uint16_t) { return 0x29; }
uint8_t vidinp(uint16_t) { return 0; }
void vidoutp(uint16_t, uint8_t) {}
void vidsync() {}
}  // namespace host
