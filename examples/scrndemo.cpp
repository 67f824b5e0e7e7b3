// scrndemo: the screen library on a terminal.  A title bar, runs of
// attributes, a region scrolled, a screen saved and restored; then it waits
// for a key when standard input is a terminal.  It links the host, which is
// then the back end without a platuse.  Built from an installed kit:
//   c++ -std=c++17 scrndemo.cpp $(pkg-config --cflags --libs tolvenka-scrnio tolvenka-host)
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include <tolvenka/scrnio.h>

using tolvenka::savedscrn;

namespace {

void pause(int ms) { usleep(useconds_t(ms) * 1000); }

// what the display shows, the shadow buffer shows too: the dual forms, and
// for a scroll the same scroll made once on each
void dualscroll(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t n)
{
    scrollup(top, left, bottom, right, n);
    scrndirect(1);
    vidoff();
    scrollup(top, left, bottom, right, n);
    vidon();
    scrndirect(0);
}

// one key, without waiting for a line end; nothing to wait for without a
// terminal
void waitkey()
{
    if (!isatty(0)) {
        pause(200);
        return;
    }
    termios old, raw;
    if (tcgetattr(0, &old) != 0)
        return;
    raw = old;
    raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &raw);
    char c;
    while (read(0, &c, 1) < 0) {
    }
    tcsetattr(0, TCSANOW, &old);
}

}  // namespace

int main()
{
    scrninit();

    dualattr(0, 0, 80, 0x1F);
    dualout(0, 2, "scrndemo - scrnio on a text screen");
    dualout(0, 66, vidmode == 7 ? "monochrome" : "colour");

    static const struct {
        int16_t attr;
        const char* name;
    } runs[] = {
        {0x07, "07 light grey on black"}, {0x0F, "0F bright white"},  {0x70, "70 black on grey"},
        {0x1E, "1E yellow on blue"},      {0x4F, "4F white on red"},  {0x2A, "2A green on green"},
        {0x6E, "6E yellow on brown"},     {0x87, "87 grey, blinking"},
    };
    int16_t row = 2;
    for (const auto& r : runs) {
        dualattr(row, 2, 30, r.attr);
        dualout(row, 4, r.name);
        row++;
    }

    dualout(11, 2, "scrolled region, rows 12-17, columns 2-41:");
    char line[40];
    for (int i = 0; i < 6; i++) {
        dualattr(int16_t(12 + i), 2, 40, 0x30);
        std::snprintf(line, sizeof line, "region line %d", i + 1);
        dualout(int16_t(12 + i), 4, line);
    }
    pause(300);
    scrollattr(0x30);
    dualscroll(12, 2, 17, 41, 2);
    scrollattr(7);

    // a box over the screen, then the screen as it was
    scrndirect(1);
    savedscrn* shown = scrnsave();
    scrndirect(0);
    savedscrn* shadow = scrnsave();
    for (int16_t r = 4; r < 9; r++)
        dualattr(r, 36, 40, 0x4F);
    dualout(6, 40, "a saved screen: this box goes away");
    pause(500);
    scrndirect(1);
    scrnrestor(shown);
    scrndirect(0);
    scrnrestor(shadow);

    dualout(20, 2, "restored.");
    dualout(22, 2, isatty(0) ? "press a key to end: " : "done: ");
    waitkey();
    scrncurs(24, 0);
    return 0;
}
