// scrnio: an 80 x 25 text screen in a shadow buffer, reaching the display
// only in bracketed direct writes; the cursor stack; the speaker.  A cell is
// a character and a PC attribute, 160 bytes a row.
#pragma once

#include <cstdint>

// ---- screen state and video access
extern uint16_t scrnbytes;  // size of a screen image: 4000
extern uint16_t vidpage;    // page word passed whole in BX
extern int16_t vidmode;     // 3 or 7 once initialised, 0 before
extern uint16_t scrnpos;    // current position, a byte offset in an image
extern uint8_t* scrnbuf;    // target buffer; null until initialised
extern uint8_t* shadowbuf;  // the shadow buffer, once initialised
extern uint8_t* vidmem;     // display memory in use
extern uint8_t* savedbuf;   // target put aside during a direct write
extern uint16_t crtport;    // CRT controller base port in use
extern uint16_t scrndirty;  // 1 after a plain write, 0 after scrnclear
extern uint16_t curshape;   // cursor shape last set by setshape
extern uint16_t colorok;    // 0: map attributes for monochrome everywhere
extern uint16_t vidhold;    // nonzero: the dual forms skip the display
extern uint16_t fillattr;   // attribute of rows that scrolling blanks

constexpr uint16_t monoport = 0x3B4;   // CRT controller base ports
constexpr uint16_t colorport = 0x3D4;
constexpr uint8_t retracebit = 8;      // vertical retrace in the status register
constexpr uint8_t blankmode = 0x25;    // mode control with the video signal off
namespace tolvenka {
constexpr uint16_t modeseg = 0x40;  // BIOS data byte 0040h:0065h
constexpr uint16_t modeoff = 0x65;
}  // namespace tolvenka

// Initialises the state on first use (video mode 3 or 7, the shadow
// buffer, a cleared display); afterwards nothing.
void scrninit();
// The initialisation proper, for scrninit.
void scrnsetup();
// The attribute as a monochrome display shows it, in mode 7 or with
// colorok 0 (1Eh gives 70h, 80h-8Fh give 87h); otherwise a unchanged.
uint16_t monoattr(int16_t a);
// Sets colorok; answers flag.
uint16_t setcolor(uint16_t flag);
// Colour display: waits for a vertical retrace and switches the video
// signal off; vidon switches it on again.  Monochrome: nothing.
void vidoff();
void vidon();
// Nonzero: the plain routines write the display memory from now on; 0: the
// shadow buffer again.  They do not nest: the first 0 ends it.
void scrndirect(uint16_t flag);
// Moves the cursor to (row, col) and scrnpos there; no range check.
void scrncurs(int16_t row, int16_t col);
// Cursor start line << 8 | end line; on a colour display lines above 7
// are taken 6 up (0C0Dh gives 0607h).  Recorded in curshape.
void setshape(uint16_t shape);
// Clears the target buffer and the display, the cursor to (0, 0).
void scrnclear();
// Fills the image at p with blanks of attribute 7; null does nothing.
void bufclear(uint8_t* p);
// Clears the display through the video BIOS, the cursor to (0, 0).
void vidclear();
// Tests: the screen state and the cursor stack back to their starting
// values (the shadow buffer given back).
namespace tolvenka {
void scrnreset();
}  // namespace tolvenka

// ---- character and attribute output
// Each write has three forms: scrnNAME the target buffer (the shadow
// buffer), vidNAME the display, dualNAME both (the display skipped while
// vidhold is set).  Nothing reaches the terminal but the display forms.

// count > 0: count blank cells of attribute attr (through monoattr) from (row, col), running on across
// rows; count < 0: only the attributes of -count cells.  A run reaching (24, 79) ends the program:
// "scrnio: scrnattr row=R col=C num=N".
void scrnattr(int16_t row, int16_t col, int16_t count, int16_t attr);
void vidattr(int16_t row, int16_t col, int16_t count, int16_t attr);
void dualattr(int16_t row, int16_t col, int16_t count, int16_t attr);
// Writes text from (row, col), keeping the attributes (a negative row: from
// scrnpos).  LF and CR go to the next or this row's start; past row 24 the
// screen scrolls up; a start off the screen ends the program.
void scrnout(int16_t row, int16_t col, const char* text);
void vidout(int16_t row, int16_t col, const char* text);
void dualout(int16_t row, int16_t col, const char* text);
// The attribute of the cell (0-255), its character in *ch (0 as a blank).
uint16_t scrnread(int16_t row, int16_t col, uint8_t* ch);
// v & 0xFF.
uint16_t lowbyte(uint16_t v);
// Prints text on standard output at (row, col) and into the target buffer,
// the cursor hidden meanwhile and put back after.
void scrnprint(int16_t row, int16_t col, const char* text);
// Blanks columns col to 78 of row in attribute 7 on the display and in the
// target buffer (column 79 is kept); clearline from column 0; cleareos the
// rest of the row and every row below.
void cleareol(int16_t row, int16_t col);
void clearline(int16_t row);
void cleareos(int16_t row, int16_t col);

// ---- scrolling, clearing and screen save
namespace tolvenka {
// A copy of the target buffer and the cursor position (not its shape).
struct savedscrn;
}  // namespace tolvenka
// Scrolls the region (inclusive) of the target buffer: amount < 0 up,
// > 0 down, 0 blanks it; the rows left behind are blanks of fillattr.
void scrnscroll(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t amount);
// scrnscroll by -n and by n.
void scrollup(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t n);
void scrolldown(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t n);
// Sets fillattr; answers attr.
uint16_t scrollattr(uint16_t attr);
// A new saved screen, the caller's until scrnrestor or scrnfree.
tolvenka::savedscrn* scrnsave();
// Copies s back into the target buffer, moves the cursor and gives s back.
// A block scrnsave did not hand out, or one given back, ends the program.
void scrnrestor(tolvenka::savedscrn* s);
// Gives s back without restoring it.
void scrnfree(tolvenka::savedscrn* s);

// ---- cursor shape and cursor stack
extern uint16_t cursrows[10];    // the stack's saved positions and shapes
extern uint16_t curscols[10];
extern uint16_t cursshapes[10];
extern int16_t cursdepth;        // entries on the stack
// The cursor of page as the video BIOS has it: its shape, the position in
// *row and *col.
uint16_t cursread(uint16_t page, uint16_t* row, uint16_t* col);
// Saves the cursor's position and shape; the tenth entry ends the program
// ("bvidcurs: cursor stack >"), so nine can be held.
void curspush();
// Puts the last saved cursor back; with none, "bvidcurs: cursor stack <".
void curspop();

// ---- speaker tone
// One tone of 1,193,182 / divisor Hz for a busy wait of count (on a Linux
// console about 4 us a count; elsewhere one bell, no wait).
void spkrtone(uint16_t divisor, uint16_t count);
// The error signal: 2411 then 3011, 5000 each.
void errtone();
