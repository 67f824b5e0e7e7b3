// Placeholders until the screen library lands; remove each as it is built.
#include "scrnio.h"

// scrnbytes is one image of 25 rows by 80 columns at two bytes a cell: 25 * 80 * 2 = 4000. Set
// from constants, these values are in place before any dynamic initialiser in another file reads
// them.
uint16_t scrnbytes = 4000, vidpage, scrnpos, crtport, scrndirty, curshape = 0x0C0D, colorok = 1, vidhold, fillattr = 7;
int16_t vidmode;
// All four start null and the empty scrninit leaves them so; no function here reads or writes
// through them.
uint8_t *scrnbuf, *shadowbuf, *vidmem, *savedbuf;
// One stack entry is spread over the three arrays under the same index, so their lengths must stay
// equal.
uint16_t cursrows[10], curscols[10], cursshapes[10];
int16_t cursdepth;
void scrninit() {}
void scrnsetup() {}
uint16_t monoattr(int16_t a) { return uint16_t(a); }
uint16_t setcolor(uint16_t f) { return colorok = f; }
void vidoff() {}
void vidon() {}
void scrndirect(uint16_t) {}
void scrncurs(int16_t, int16_t) {}
void setshape(uint16_t) {}
void scrnclear() {}
void bufclear(uint8_t*) {}
void vidclear() {}
void scrnattr(int16_t, int16_t, int16_t, int16_t) {}
void vidattr(int16_t, int16_t, int16_t, int16_t) {}
void dualattr(int16_t, int16_t, int16_t, int16_t) {}
void scrnout(int16_t, int16_t, const char*) {}
void vidout(int16_t, int16_t, const char*) {}
void dualout(int16_t, int16_t, const char*) {}
// Whatever the cell, the answer is a blank of attribute 7; ch is written unconditionally and must
// not be null.
uint16_t scrnread(int16_t, int16_t, uint8_t* ch) { *ch = ' '; return 7; }
uint16_t lowbyte(uint16_t v) { return v & 0xFF; }
void scrnprint(int16_t, int16_t, const char*) {}
void cleareol(int16_t, int16_t) {}
void clearline(int16_t) {}
void cleareos(int16_t, int16_t) {}
void scrnscroll(int16_t, int16_t, int16_t, int16_t, int16_t) {}
void scrollup(int16_t, int16_t, int16_t, int16_t, int16_t) {}
void scrolldown(int16_t, int16_t, int16_t, int16_t, int16_t) {}
uint16_t scrollattr(uint16_t a) { return fillattr = a; }
savedscrn* scrnsave() { return nullptr; }
void scrnrestor(savedscrn*) {}
void scrnfree(savedscrn*) {}
uint16_t cursread(uint16_t, uint16_t* r, uint16_t* c) { *r = *c = 0; return 0x0607; }
void curspush() {}
void curspop() {}
void spkrtone(uint16_t, uint16_t) {}
void errtone() {}
