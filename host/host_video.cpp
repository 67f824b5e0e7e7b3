// The display side of the PC as a software model: video BIOS (modes,
// cursor, scroll), the two display memory images, the CRT status and
// mode-control registers and the BIOS data byte 0040h:0065h.  When standard
// output is a terminal (and TERM is not "dumb") the model is also shown
// there with ANSI sequences: changed cells, cleared and scrolled windows,
// the cursor's position and visibility.
#include "host.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

// ---- the model

struct {
    bool ready;
    uint8_t mode;
    uint8_t row, col;
    uint16_t shape;
    uint8_t modebyte;  // 0040h:0065h
    uint8_t modectl;   // last value in the mode-control register: bit 3 = video on
    uint8_t status;
    uint8_t mono[vidbytes], color[vidbytes];
    uint8_t ports[0x400];
} v;

uint8_t modectl(uint8_t mode)
{
    static const uint8_t tab[8] = {0x2C, 0x28, 0x2D, 0x29, 0x2A, 0x2E, 0x1E, 0x29};
    return mode < 8 ? tab[mode] : 0x29;
}

void blank(uint8_t* img, uint8_t attr)
{
    for (int i = 0; i < vidbytes; i += 2) {
        img[i] = ' ';
        img[i + 1] = attr;
    }
}

void setmode(uint8_t mode)
{
    v.mode = mode;
    v.row = v.col = 0;
    v.shape = mode == 7 ? 0x0B0C : 0x0607;
    v.modectl = v.modebyte = modectl(mode);
}

uint8_t* image() { return v.mode == 7 ? v.mono : v.color; }

bool isstatus(uint16_t port) { return port == 0x3DA || port == 0x3BA; }

// the mode-control register of the adapter the current mode runs on
uint16_t modeport() { return v.mode == 7 ? 0x3B8 : 0x3D8; }

// ---- the terminal view

int term = -1;  // -1 not yet decided, 0 nothing is drawn, 1 drawn
bool utf8;
volatile std::sig_atomic_t drawing;  // a draw is under way (a signal must not start another)
bool touched;                        // something was sent: restore at the end

uint8_t drawn[vidbytes];   // what the terminal shows, as far as we drew it
bool stale[vidbytes / 2];  // cells to draw whatever drawn says
bool wipe;                 // clear the whole terminal first
uint8_t wipeattr;
bool cursmoved = true;     // the terminal's cursor is not where the model's is
int shownvis = 1;          // cursor visibility as last sent
int lastattr = -1;         // attribute of the last SGR sent (-1 unknown)
int trow = -1, tcol = -1;  // terminal cursor after our own output, -1 unknown

char out[8192];
size_t outn;

void flushout()
{
    size_t done = 0;
    while (done < outn) {
        ssize_t n = ::write(1, out + done, outn - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    outn = 0;
}

void put(const char* s, size_t n)
{
    touched = true;
    if (outn + n > sizeof out)
        flushout();
    std::memcpy(out + outn, s, n);
    outn += n;
}

void put(const char* s) { put(s, std::strlen(s)); }

void putnum(unsigned n)
{
    char b[8];
    int i = sizeof b;
    do
        b[--i] = char('0' + n % 10);
    while ((n /= 10) && i > 0);
    put(b + i, sizeof b - size_t(i));
}

void moveto(int row, int col)
{
    put("\x1b[");
    putnum(unsigned(row + 1));
    put(";");
    putnum(unsigned(col + 1));
    put("H");
    trow = row;
    tcol = col;
}

// The PC numbers colours blue = 1, green = 2, red = 4; ANSI red = 1,
// green = 2, blue = 4.  PC brown (6) lands on ANSI 3, the terminal's dark
// yellow.  Blink shows as a bright background.
unsigned ansi(unsigned c) { return (c & 1) << 2 | (c & 2) | (c & 4) >> 2; }

void setattr(uint8_t a)
{
    if (lastattr == a)
        return;
    lastattr = a;
    unsigned fg = a & 7, bg = a >> 4 & 7;
    bool under = false;
    if (v.mode == 7) {
        // the monochrome adapter: reverse, underline, invisible or normal
        if ((a & 0x77) == 0x70)
            fg = 0, bg = 7;
        else if ((a & 0x77) == 0)
            fg = 0, bg = 0;
        else {
            under = (a & 7) == 1;
            fg = 7, bg = 0;
        }
    }
    put("\x1b[0;");
    if (under)
        put("4;");
    putnum((a & 8 ? 90 : 30) + ansi(fg));
    put(";");
    putnum((a & 0x80 ? 100 : 40) + ansi(bg));
    put("m");
}

// Code page 437 in UTF-8, for the bytes that are not printable ASCII.
const char* const lowglyph[32] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
};
const char* const highglyph[129] = {
    "⌂",
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", " ",
};

void putglyph(uint8_t c)
{
    if (c >= 0x20 && c < 0x7F) {
        char ch = char(c);
        put(&ch, 1);
    } else if (c == 0 || c == 0xFF) {
        put(" ");
    } else if (!utf8) {
        put("?");
    } else {
        put(c < 0x20 ? lowglyph[c] : highglyph[c - 0x7F]);
    }
}

// A start line beyond the lines of the character cell (or bit 5, the
// BIOS's "no cursor") hides the cursor.
bool cursvisible()
{
    unsigned start = v.shape >> 8;
    unsigned last = v.mode == 7 ? 13 : 7;
    return !(start & 0x20) && (start & 0x1F) <= last;
}

void putcursor()
{
    moveto(v.row, v.col);
    int vis = cursvisible();
    if (vis != shownvis) {
        put(vis ? "\x1b[?25h" : "\x1b[?25l");
        shownvis = vis;
    }
    cursmoved = false;
}

// Draws the cells that changed (or are stale), then puts the cursor back
// where the model has it.  Uses write alone, so that it may run from the
// exit or signal path.  Held while the video signal is off.
void draw()
{
    if (term != 1 || !(v.modectl & 8))
        return;
    const uint8_t* img = image();
    bool any = false;
    if (wipe) {
        setattr(wipeattr);
        put("\x1b[2J");
        wipe = false;
        any = true;
    }
    for (int r = 0; r < 25; r++)
        for (int c = 0; c < 80; c++) {
            int i = r * 160 + c * 2, cell = i / 2;
            if (!stale[cell] && drawn[i] == img[i] && drawn[i + 1] == img[i + 1])
                continue;
            if (r != trow || c != tcol)
                moveto(r, c);
            setattr(img[i + 1]);
            putglyph(img[i]);
            drawn[i] = img[i];
            drawn[i + 1] = img[i + 1];
            stale[cell] = false;
            // past the last column the terminal's wrap rules decide: move anew
            if (++tcol >= 80)
                trow = tcol = -1;
            any = true;
        }
    if (any || cursmoved)
        putcursor();
    flushout();
}

void markstale(int top, int left, int bottom, int right)
{
    for (int r = top; r <= bottom; r++)
        for (int c = left; c <= right; c++)
            stale[r * 80 + c] = true;
}

// At the end: what is pending, then attributes and cursor back.  A signal
// that arrives during a draw skips the draw (its buffer is in use) but not
// the restore.
void quitdraw()
{
    if (!drawing) {
        drawing = 1;
        draw();
        drawing = 0;
    }
    if (touched) {
        static const char restore[] = "\x1b[0m\x1b[?25h";
        while (::write(1, restore, sizeof restore - 1) < 0 && errno == EINTR) {
        }
    }
}

bool utf8locale()
{
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char* n : names) {
        const char* s = std::getenv(n);
        if (s && *s)
            return std::strstr(s, "UTF-8") || std::strstr(s, "utf8") || std::strstr(s, "UTF8") ||
                   std::strstr(s, "utf-8");
    }
    return false;
}

void setup()
{
    if (v.ready)
        return;
    v.ready = true;
    blank(v.mono, 7);
    blank(v.color, 7);
    setmode(3);
    // mode 3 at start; the terminal is taken to show what memory holds, so
    // that nothing is drawn until the program changes something
    std::memcpy(drawn, image(), vidbytes);
    const char* t = std::getenv("TERM");
    term = isatty(1) && t && *t && std::strcmp(t, "dumb") != 0;
    if (term == 1) {
        utf8 = utf8locale();
        onquit(quitdraw);
    }
}

}  // namespace

void vidsync()
{
    setup();
    if (term != 1 || drawing)
        return;
    drawing = 1;
    // text the program printed must reach the terminal before our moves
    std::fflush(stdout);
    draw();
    drawing = 0;
}

uint8_t vgetmode()
{
    vidsync();
    return v.mode;
}

void vsetmode(uint8_t al)
{
    vidsync();
    setmode(al & 0x7F);
    if (!(al & 0x80))
        blank(image(), 7);
    markstale(0, 0, 24, 79);
    wipe = true;
    wipeattr = 7;
    cursmoved = true;
    vidsync();
}

void vsetshape(uint16_t, uint8_t ch, uint8_t cl, uint16_t)
{
    vidsync();
    v.shape = uint16_t(ch << 8 | cl);
    cursmoved = true;
    vidsync();
}

void vsetcurs(uint16_t bx, uint8_t dh, uint8_t dl)
{
    vidsync();
    if ((bx >> 8) != 0)
        return;
    v.row = dh;
    v.col = dl;
    cursmoved = true;
    vidsync();
}

uint16_t vgetcurs(uint16_t bx, uint8_t* dh, uint8_t* dl)
{
    vidsync();
    *dh = (bx >> 8) == 0 ? v.row : 0;
    *dl = (bx >> 8) == 0 ? v.col : 0;
    return v.shape;
}

// Scroll window up by AL rows (0, or more than the window's height, blanks
// it) with blanks of attribute BH; the window is clipped to the screen.
void vscroll(uint8_t al, uint8_t bh, uint8_t ch, uint8_t cl, uint8_t dh, uint8_t dl)
{
    vidsync();
    int top = ch, left = cl, bottom = std::min<int>(dh, 24), right = std::min<int>(dl, 79);
    if (top > bottom || left > right)
        return;
    int height = bottom - top + 1, n = al == 0 || al > height ? height : al;
    uint8_t* img = image();
    size_t w = size_t(right - left + 1) * 2;
    for (int r = top; r <= bottom; r++) {
        uint8_t* dst = img + r * 160 + left * 2;
        if (r + n <= bottom) {
            std::memmove(dst, img + (r + n) * 160 + left * 2, w);
            continue;
        }
        for (size_t i = 0; i < w; i += 2) {
            dst[i] = ' ';
            dst[i + 1] = bh;
        }
    }
    // the window's cells are drawn whatever the terminal was taken to show
    markstale(top, left, bottom, right);
    if (top == 0 && left == 0 && bottom == 24 && right == 79 && n == height) {
        wipe = true;
        wipeattr = bh;
    }
    vidsync();
}

uint8_t* vidmem(uint16_t seg)
{
    vidsync();
    return seg == monoseg ? v.mono : v.color;
}

uint8_t peek(uint16_t seg, uint16_t off)
{
    vidsync();
    return seg == 0x40 && off == 0x65 ? v.modebyte : 0;
}

// The CRT status register flips its retrace bit (3) and display-enable bit
// (0) on every read, so that waits for either edge end at once.
uint8_t vidinp(uint16_t port)
{
    vidsync();
    if (isstatus(port))
        return v.status ^= 0x09;
    return v.ports[port & 0x3FF];
}

void vidoutp(uint16_t port, uint8_t val)
{
    vidsync();
    if (isstatus(port))
        return;
    v.ports[port & 0x3FF] = val;
    if (port == modeport())
        v.modectl = val;
    // the signal may just have come back on: show what was held
    vidsync();
}

}  // namespace host
