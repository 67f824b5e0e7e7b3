// scrnio: an 80 x 25 text screen kept in a shadow buffer, written to the
// display only inside bracketed direct writes; the cursor stack; the speaker.
#pragma once

#include <cstdint>

// ---- screen state and video access
extern uint16_t scrnbytes;  // size of a screen image: 4000
extern uint16_t vidpage;    // page word passed whole in BX
extern int16_t vidmode;     // 3 or 7 once initialised, 0 before
extern uint16_t scrnpos;    // current position, a byte offset in an image
extern uint8_t* scrnbuf;    // target buffer; null until initialised
extern uint8_t* shadowbuf;
extern uint8_t* vidmem;     // display memory in use
extern uint8_t* savedbuf;   // target put aside during a direct write
extern uint16_t crtport;    // CRT controller base port in use
extern uint16_t scrndirty;
extern uint16_t curshape;   // cursor shape last set by setshape
extern uint16_t colorok;    // 0: map attributes for monochrome everywhere
extern uint16_t vidhold;    // nonzero: the dual forms skip the display
extern uint16_t fillattr;   // attribute of rows that scrolling blanks

constexpr uint16_t monoport = 0x3B4;
constexpr uint16_t colorport = 0x3D4;
constexpr uint8_t retracebit = 8;
constexpr uint8_t blankmode = 0x25;
namespace tolvenka {
constexpr uint16_t modeseg = 0x40;  // BIOS data byte 0040h:0065h
constexpr uint16_t modeoff = 0x65;
}  // namespace tolvenka

void scrninit();
void scrnsetup();
uint16_t monoattr(int16_t a);
uint16_t setcolor(uint16_t flag);
void vidoff();
void vidon();
void scrndirect(uint16_t flag);
void scrncurs(int16_t row, int16_t col);
void setshape(uint16_t shape);
void scrnclear();
void bufclear(uint8_t* p);
void vidclear();
// Tests: the screen state and the cursor stack back to their starting
// values (the shadow buffer given back).
namespace tolvenka {
void scrnreset();
}  // namespace tolvenka

// ---- character and attribute output
void scrnattr(int16_t row, int16_t col, int16_t count, int16_t attr);
void vidattr(int16_t row, int16_t col, int16_t count, int16_t attr);
void dualattr(int16_t row, int16_t col, int16_t count, int16_t attr);
void scrnout(int16_t row, int16_t col, const char* text);
void vidout(int16_t row, int16_t col, const char* text);
void dualout(int16_t row, int16_t col, const char* text);
uint16_t scrnread(int16_t row, int16_t col, uint8_t* ch);
uint16_t lowbyte(uint16_t v);
void scrnprint(int16_t row, int16_t col, const char* text);
void cleareol(int16_t row, int16_t col);
void clearline(int16_t row);
void cleareos(int16_t row, int16_t col);

// ---- scrolling, clearing and screen save
namespace tolvenka {
struct savedscrn;
}  // namespace tolvenka
void scrnscroll(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t amount);
void scrollup(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t n);
void scrolldown(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t n);
uint16_t scrollattr(uint16_t attr);
tolvenka::savedscrn* scrnsave();
void scrnrestor(tolvenka::savedscrn* s);
void scrnfree(tolvenka::savedscrn* s);

// ---- cursor shape and cursor stack
extern uint16_t cursrows[10];
extern uint16_t curscols[10];
extern uint16_t cursshapes[10];
extern int16_t cursdepth;
uint16_t cursread(uint16_t page, uint16_t* row, uint16_t* col);
void curspush();
void curspop();

// ---- speaker tone
void spkrtone(uint16_t divisor, uint16_t count);
void errtone();
