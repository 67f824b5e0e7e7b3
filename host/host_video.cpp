// The PC display model (display.h) on the host, drawn on a terminal at
// standard output (not "dumb") in ANSI sequences: changed cells, the
// cursor, the colours as near as it takes them.  Nothing is sent before the
// first video operation.
#include "host.h"

#include "display.h"
#include "host_io.h"
#include "rt.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tolvenka {

namespace host {

namespace {

// ---- the model

display v;
bool ready;  // the model is set up: a video operation has been used

uint8_t* image() { return dispimage(v); }

// ---- the terminal view

enum viewstate : uint8_t { undecided, off, on };  // on: the model is drawn there

// How colours are sent: as the 16 ANSI colours, as entries of the xterm
// 256-colour palette, or as RGB values, as the terminal says it takes them.
enum colourform : uint8_t { ansi16, xterm256, direct };

struct termview {
    viewstate state = undecided;
    bool utf8;
    colourform colours = ansi16;
    volatile std::sig_atomic_t drawing;  // a signal must not start a second draw
    bool touched;                        // something was sent: restore at the end

    uint8_t drawn[vidbytes];   // the cells as far as we drew them
    bool stale[vidbytes / 2];  // cells to draw whatever drawn says
    bool wipe;                 // clear the whole terminal first
    uint8_t wipeattr;
    bool cursmoved = true;     // the terminal's cursor is not where the model's is
    bool cursvis = true;       // cursor visibility as last sent
    int lastattr = -1;         // attribute of the last SGR sent (-1 unknown)
    int row = -1, col = -1;    // its cursor after our own output, -1 unknown

    char out[8192];
    size_t outn;
};
// constant-initialized: a static constructor of another file may draw first
constinit termview tv{};

void flushout()
{
    writeall(1, tv.out, tv.outn);
    tv.outn = 0;
}

void put(const char* s, size_t n)
{
    tv.touched = true;
    if (tv.outn + n > sizeof tv.out)
        flushout();
    std::memcpy(tv.out + tv.outn, s, n);
    tv.outn += n;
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
    tv.row = row;
    tv.col = col;
}

// The PC's 16 colours (brown is dark yellow with its green halved).
constexpr uint32_t pcrgb[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// xterm's palette from entry 16: a 6 x 6 x 6 cube, then 24 greys.  Entries
// 0 to 15 are the terminal's own 16 colours, which may be set to anything,
// so they are never chosen.
constexpr uint32_t xtermrgb(int n)
{
    if (n >= 232) {
        uint32_t g = uint32_t(8 + 10 * (n - 232));
        return g << 16 | g << 8 | g;
    }
    auto level = [](int i) { return uint32_t(i ? 55 + 40 * i : 0); };
    n -= 16;
    return level(n / 36) << 16 | level(n / 6 % 6) << 8 | level(n % 6);
}

constexpr int rgbdist(uint32_t a, uint32_t b)
{
    int d = 0;
    for (int sh = 0; sh < 24; sh += 8) {
        int e = int(a >> sh & 0xFF) - int(b >> sh & 0xFF);
        d += e * e;
    }
    return d;
}

struct xtermmap {
    uint8_t n[16];
};

// each PC colour's nearest palette entry
constexpr xtermmap pcxterm = [] {
    xtermmap m{};
    for (int c = 0; c < 16; c++) {
        int best = 16;
        for (int e = 17; e < 256; e++)
            if (rgbdist(xtermrgb(e), pcrgb[c]) < rgbdist(xtermrgb(best), pcrgb[c]))
                best = e;
        m.n[c] = uint8_t(best);
    }
    return m;
}();
static_assert(pcxterm.n[6] == 130, "brown must not come out yellow");

// The PC numbers colours blue = 1, green = 2, red = 4; ANSI red = 1,
// green = 2, blue = 4.  Among the 16, PC brown (6) lands on ANSI 3, the
// terminal's dark yellow.
unsigned ansi(unsigned c) { return (c & 1) << 2 | (c & 2) | (c & 4) >> 2; }

// PC colour c (bit 3 bright) as the foreground, or the background (bg).
void putcolour(unsigned c, bool bg)
{
    if (tv.colours == ansi16) {
        putnum((bg ? 40 : 30) + (c & 8 ? 60 : 0) + ansi(c & 7));
        return;
    }
    put(bg ? "48;" : "38;");
    if (tv.colours == xterm256) {
        put("5;");
        putnum(pcxterm.n[c]);
        return;
    }
    put("2;");
    putnum(pcrgb[c] >> 16);
    put(";");
    putnum(pcrgb[c] >> 8 & 0xFF);
    put(";");
    putnum(pcrgb[c] & 0xFF);
}

// Blink shows as a bright background.
void setattr(uint8_t a)
{
    if (tv.lastattr == a)
        return;
    tv.lastattr = a;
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
    putcolour(fg | (a & 8), false);
    put(";");
    putcolour(bg | (a & 0x80 ? 8 : 0), true);
    put("m");
}

// Code page 437 in UTF-8, for the bytes that are not printable ASCII
// (arrays, not pointers: nothing to relocate at start).
const char lowglyph[32][4] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
};
const char highglyph[129][4] = {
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
    } else if (!tv.utf8) {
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
    const bool vis = cursvisible();
    if (vis != tv.cursvis) {
        put(vis ? "\x1b[?25h" : "\x1b[?25l");
        tv.cursvis = vis;
    }
    tv.cursmoved = false;
}

// Draws the cells that changed (or are stale), then puts the cursor back
// where the model has it.  Uses write alone, so that it may run from the
// exit or signal path.  Held while the video signal is off.
void draw()
{
    if (tv.state != on || !dispvideo(v))
        return;
    const uint8_t* img = image();
    bool any = false;
    if (tv.wipe) {
        setattr(tv.wipeattr);
        put("\x1b[2J");
        tv.wipe = false;
        any = true;
    }
    for (int r = 0; r < 25; r++)
        for (int c = 0; c < 80; c++) {
            int i = r * 160 + c * 2, cell = i / 2;
            if (!tv.stale[cell] && tv.drawn[i] == img[i] && tv.drawn[i + 1] == img[i + 1])
                continue;
            if (r != tv.row || c != tv.col)
                moveto(r, c);
            setattr(img[i + 1]);
            putglyph(img[i]);
            tv.drawn[i] = img[i];
            tv.drawn[i + 1] = img[i + 1];
            tv.stale[cell] = false;
            // past the last column the terminal's wrap rules decide: move anew
            if (++tv.col >= 80)
                tv.row = tv.col = -1;
            any = true;
        }
    if (any || tv.cursmoved)
        putcursor();
    flushout();
}

void markstale(int top, int left, int bottom, int right)
{
    for (int r = top; r <= bottom; r++)
        for (int c = left; c <= right; c++)
            tv.stale[r * 80 + c] = true;
}

// At the end: what is pending, then attributes and cursor back.  A signal
// that arrives during a draw skips the draw (its buffer is in use) but not
// the restore.
void quitdraw()
{
    if (!tv.drawing) {
        tv.drawing = 1;
        draw();
        tv.drawing = 0;
    }
    if (tv.touched) {
        static const char restore[] = "\x1b[0m\x1b[?25h";
        while (::write(1, restore, sizeof restore - 1) < 0 && errno == EINTR) {
        }
    }
}

colourform colourkind(std::string_view term)
{
    const char* c = std::getenv("COLORTERM");
    if (c && (std::strcmp(c, "truecolor") == 0 || std::strcmp(c, "24bit") == 0))
        return direct;
    return term.ends_with("-256color") ? xterm256 : ansi16;
}

void setup()
{
    if (ready)
        return;
    ready = true;
    dispreset(v, 3);
    // mode 3 at start; the terminal is taken to show what memory holds, so
    // that nothing is drawn until the program changes something
    std::memcpy(tv.drawn, image(), vidbytes);
    const char* t = std::getenv("TERM");
    tv.state = isatty(1) && t && *t && std::strcmp(t, "dumb") != 0 ? on : off;
    if (tv.state == on) {
        tv.utf8 = utf8locale();
        tv.colours = colourkind(t);
        onquit(quitdraw);
    }
}

}  // namespace

void vidsync()
{
    if (!ready || tv.state != on || tv.drawing)
        return;
    tv.drawing = 1;
    // text the program printed must reach the terminal before our moves
    std::fflush(stdout);
    draw();
    tv.drawing = 0;
}

// Every video operation: the model set up, what is pending drawn.
static void vidstart()
{
    setup();
    vidsync();
}

uint8_t vgetmode()
{
    vidstart();
    return v.mode;
}

void vsetmode(uint8_t al)
{
    vidstart();
    dispmode(v, al);
    markstale(0, 0, 24, 79);
    tv.wipe = true;
    tv.wipeattr = 7;
    tv.cursmoved = true;
    vidsync();
}

void vsetshape(uint16_t, uint8_t ch, uint8_t cl, uint16_t)
{
    vidstart();
    dispshape(v, ch, cl);
    tv.cursmoved = true;
    vidsync();
}

void vsetcurs(uint16_t bx, uint8_t dh, uint8_t dl)
{
    vidstart();
    if (!dispcurs(v, bx, dh, dl))
        return;
    tv.cursmoved = true;
    vidsync();
}

uint16_t vgetcurs(uint16_t bx, uint8_t* dh, uint8_t* dl)
{
    vidstart();
    return dispgetcurs(v, bx, dh, dl);
}

void vscroll(uint8_t al, uint8_t bh, uint8_t ch, uint8_t cl, uint8_t dh, uint8_t dl)
{
    vidstart();
    window w;
    bool wiped;
    if (!dispscroll(v, al, bh, ch, cl, dh, dl, w, wiped))
        return;
    // the window's cells are drawn whatever the terminal was taken to show
    markstale(w.top, w.left, w.bottom, w.right);
    if (wiped) {
        tv.wipe = true;
        tv.wipeattr = bh;
    }
    vidsync();
}

uint8_t* vidmem(uint16_t seg)
{
    vidstart();
    return dispmem(v, seg);
}

uint8_t peek(uint16_t seg, uint16_t off)
{
    vidstart();
    return disppeek(v, seg, off);
}
PLATVIDEO(PLATSAME, host);

uint8_t vidinp(uint16_t port)
{
    vidstart();
    return dispinp(v, port);
}

void vidoutp(uint16_t port, uint8_t val)
{
    vidstart();
    dispoutp(v, port, val);
    // the signal may just have come back on: show what was held
    vidsync();
}

}  // namespace host

}  // namespace tolvenka
