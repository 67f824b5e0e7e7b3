// Characters and attributes into the target buffer (plain forms), onto the
// display memory (display forms) or both (dual forms); reading a cell back;
// text through the standard output; blanking to the end of a row or screen.
#include <cstdio>
#include <cstring>

#include "platform.h"
#include "rt.h"
#include "scrnio.h"

using namespace tolvenka;

void scrnattr(int16_t row, int16_t col, int16_t count, int16_t attr)
{
    scrndirty = 1;
    bool blanks = count > 0;
    int n = count > 0 ? count : -int(count);
    scrninit();
    // initialisation clears the flag; this is a write all the same
    scrndirty = 1;
    int start = row * 160 + col * 2;
    scrnpos = uint16_t(start);
    // The whole run is checked before any cell is touched. On row 24 from column 0, 79 cells give
    // 3840 + 158 = 3998 and pass, while 80 give 4000 and are refused.
    if (start < 0 || start + 2 * n > 3999)
        fatalmsg("scrnio: scrnattr row=%d col=%d num=%d", row, col, n);
    uint8_t a = uint8_t(monoattr(attr));
    for (int i = 0; i < n; i++) {
        if (blanks)
            scrnbuf[scrnpos] = ' ';
        scrnbuf[scrnpos + 1] = a;
        scrnpos = uint16_t(scrnpos + 2);
    }
}

void vidattr(int16_t row, int16_t col, int16_t count, int16_t attr)
{
    scrninit();
    // Read after scrninit, which clears the flag. scrnattr will set it, but this write goes to
    // display memory, so the old value is put back at the end.
    uint16_t dirty = scrndirty;
    scrndirect(1);
    vidoff();
    scrnattr(row, col, count, attr);
    vidon();
    scrndirect(0);
    scrndirty = dirty;
}

void dualattr(int16_t row, int16_t col, int16_t count, int16_t attr)
{
    uint16_t dirty = scrndirty;
    scrnattr(row, col, count, attr);
    // While vidhold is set the display misses this write, so scrndirty stays 1; once both images
    // have it, the earlier value returns.
    if (vidhold)
        return;
    vidattr(row, col, count, attr);
    scrndirty = dirty;
}

void scrnout(int16_t row, int16_t col, const char* text)
{
    scrninit();
    scrndirty = 1;
    int start;
    if (row >= 0) {
        start = row * 160 + col * 2;
        scrnpos = uint16_t(start);
    } else {
        start = scrnpos;
    }
    if (start < 0 || start > 3999)
        fatalmsg("scrnio: scrnout row=%d col=%d", row, col);
    for (const char* p = text; *p; p++) {
        uint8_t c = uint8_t(*p);
        if (c == 0x0A) {
            // A line feed also returns to column 0: offset 330 (row 2, column 5) becomes 490, then
            // 480.
            scrnpos = uint16_t(scrnpos + 160);
            scrnpos = uint16_t(scrnpos - scrnpos % 160);
        } else if (c == 0x0D) {
            scrnpos = uint16_t(scrnpos - scrnpos % 160);
        } else {
            scrnbuf[scrnpos] = c;
            scrnpos = uint16_t(scrnpos + 2);
        }
        // Tested after each character, so the next store stays inside the image. Filling cell (24,
        // 79) gives 4000, which steps back to 3840 and scrolls at once.
        if (scrnpos >= scrnbytes) {
            scrnpos = uint16_t(scrnpos - 160);
            scrollup(0, 0, 24, 79, 1);
        }
    }
}

void vidout(int16_t row, int16_t col, const char* text)
{
    scrninit();
    size_t n = std::strlen(text);
    uint16_t dirty = scrndirty;
    scrndirect(1);
    if (n > 1)
        vidoff();
    scrnout(row, col, text);
    if (n > 1)
        vidon();
    scrndirect(0);
    scrndirty = dirty;
    scrncurs(int16_t(scrnpos / 160), int16_t(scrnpos % 160 / 2));
}

void dualout(int16_t row, int16_t col, const char* text)
{
    // The first pass moves scrnpos, and with a negative row the second must start from the same
    // place, so the position is kept too.
    uint16_t dirty = scrndirty, pos = scrnpos;
    scrnout(row, col, text);
    if (vidhold)
        return;
    scrnpos = pos;
    vidout(row, col, text);
    scrndirty = dirty;
}

// A cell outside the screen reads as a blank of attribute 7.
uint16_t scrnread(int16_t row, int16_t col, uint8_t* ch)
{
    scrninit();
    int off = row * 160 + col * 2;
    // The column needs its own test: row 1, column -1 gives offset 158, inside the image but
    // belonging to (0, 79).
    if (off < 0 || off > 3998 || col < 0 || col > 79) {
        *ch = ' ';
        return 7;
    }
    uint8_t c = scrnbuf[off];
    *ch = c ? c : 0x20;
    return scrnbuf[off + 1];
}

uint16_t lowbyte(uint16_t v) { return v & 0xFF; }

void scrnprint(int16_t row, int16_t col, const char* text)
{
    scrninit();
    curspush();
    uint16_t dirty = scrndirty;
    setshape(0xFFFF);
    scrncurs(row, col);
    std::printf("%s", text);
    scrnout(row, col, text);
    scrndirty = dirty;
    // This goes through scrncurs, so scrnpos ends at the saved cursor's cell, not behind the text.
    curspop();
}

void cleareol(int16_t row, int16_t col)
{
    uint16_t dirty = scrndirty;
    // Stopping short of column 79 keeps row 24 within scrnattr's limit; starting at column 79
    // gives a count of 0 and changes nothing.
    int16_t n = int16_t(79 - col);
    vidattr(row, col, n, 7);
    scrnattr(row, col, n, 7);
    scrndirty = dirty;
}

void clearline(int16_t row) { cleareol(row, 0); }

void cleareos(int16_t row, int16_t col)
{
    cleareol(row, col);
    for (int r = row + 1; r < 25; r++)
        clearline(int16_t(r));
}
