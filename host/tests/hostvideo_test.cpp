#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "childrun.h"
#include "host.h"
#include "tmuxterm.h"

using namespace tolvenka;

namespace {

void put(uint8_t* img, int row, int col, const char* s, uint8_t attr)
{
    for (int i = 0; s[i]; i++) {
        img[row * 160 + (col + i) * 2] = uint8_t(s[i]);
        img[row * 160 + (col + i) * 2 + 1] = attr;
    }
}

void waitline()
{
    char c;
    while (read(0, &c, 1) == 1 && c != '\n' && c != '\r') {
    }
}

// What the terminal tests run: the test binary itself, started by tmux with
// TOLVENKA_VIDCHILD naming the picture to draw.  It draws, waits for a line
// from the terminal and ends through exit, which restores the terminal.
void drawpicture()
{
    std::printf("junk before the clear\n");
    host::vscroll(0, 7, 0, 0, 24, 79);
    uint8_t* img = host::vidmem(colorseg);
    put(img, 3, 10, "Hello", 0x1E);
    put(img, 4, 0, "brown", 0x06);
    put(img, 5, 0, "blink", 0xF0);
    put(img, 6, 0, "\xC9\xCD\xBB \x01", 0x07);
    put(img, 7, 0, "yellow on brown", 0x6E);
    put(img, 24, 79, "Z", 0x07);
    put(img, 10, 0, "line10", 7);
    put(img, 11, 0, "line11", 7);
    put(img, 12, 0, "line12", 7);
    put(img, 20, 0, "abcdefghijklmn", 7);
    host::vidsync();
    // windows that touch three edges but not the fourth: the terminal
    // keeps the rest
    host::vscroll(0, 0x07, 0, 0, 2, 79);
    host::vscroll(0, 0x07, 21, 0, 24, 79);
    host::vscroll(0, 0x07, 0, 70, 24, 79);
    put(img, 24, 79, "Z", 0x07);
    host::vscroll(1, 0x07, 10, 0, 12, 79);
    host::vscroll(0, 0x07, 20, 5, 20, 9);
    // held while the video signal is off, shown when it comes back
    host::vidoutp(0x3D8, 0x25);
    put(img, 8, 0, "after the signal", 7);
    host::vidsync();
    host::vidoutp(0x3D8, 0x29);
    host::vsetcurs(0, 15, 33);
    host::vsetshape(0, 0xF9, 0xF9, 0);
    waitline();
}

void drawdumb()
{
    std::printf("marker");
    std::fflush(stdout);
    host::vscroll(0, 7, 0, 0, 24, 79);
    put(host::vidmem(colorseg), 3, 10, "Hello", 0x1E);
    host::vsetcurs(0, 15, 33);
    host::vsetshape(0, 0xF9, 0xF9, 0);
    std::printf("after");
    std::fflush(stdout);
    waitline();
}

int childhook = [] {
    const char* what = std::getenv("TOLVENKA_VIDCHILD");
    if (!what)
        return 0;
    if (std::strcmp(what, "picture") == 0)
        drawpicture();
    else
        drawdumb();
    std::exit(0);
}();

// env: what env(1) changes besides
std::string self(const char* picture, const std::string& env)
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    path[n > 0 ? n : 0] = 0;
    return "env " + env + " TOLVENKA_VIDCHILD=" + picture + " " + kit::shq(path);
}

// line r of the screen with its attributes
std::string attrline(const kit::term& t, int r)
{
    std::string colours = t.screen(true);
    size_t at = 0;
    for (int i = 0; i < r; i++)
        at = colours.find('\n', at) + 1;
    return colours.substr(at, colours.find('\n', at) - at);
}

// a terminal of the 16 ANSI colours, whatever the test's own
const char* const plain = "-u COLORTERM TERM=screen";

TEST(HostVideo, DrawsOnTerminal)
{
    if (!kit::term::present())
        GTEST_SKIP() << "no tmux";
    kit::term t;
    ASSERT_TRUE(t.start(self("picture", plain)));
    ASSERT_TRUE(t.showing("after the signal")) << t.screen();
    EXPECT_EQ(t.cursor(), "33 15");
    EXPECT_FALSE(t.cursorshown());
    std::string screen = t.screen();
    EXPECT_EQ(screen.find("junk"), std::string::npos) << screen;
    EXPECT_EQ(t.row(3).substr(10, 5), "Hello");
    EXPECT_EQ(t.row(4).substr(0, 5), "brown");
    EXPECT_EQ(t.row(6), "╔═╗ ☺");
    EXPECT_EQ(t.row(8), "after the signal");
    EXPECT_EQ(t.row(10), "line11");
    EXPECT_EQ(t.row(11), "line12");
    EXPECT_EQ(t.row(12), "");
    EXPECT_EQ(t.row(20), "abcde     klmn");
    EXPECT_EQ(t.row(24), std::string(79, ' ') + "Z");

    // colours: PC 1Eh is bright yellow on blue, 06h brown (ANSI yellow),
    // F0h black on light grey blinking: black on a bright white
    auto line = [&](int r) { return attrline(t, r); };
    EXPECT_NE(line(3).find("\x1b[93m"), std::string::npos) << line(3);
    EXPECT_NE(line(3).find("\x1b[44m"), std::string::npos) << line(3);
    EXPECT_NE(line(4).find("\x1b[33m"), std::string::npos) << line(4);
    EXPECT_NE(line(5).find("\x1b[30m"), std::string::npos) << line(5);
    EXPECT_NE(line(5).find("\x1b[107m"), std::string::npos) << line(5);
    EXPECT_NE(line(7).find("\x1b[93m"), std::string::npos) << line(7);
    EXPECT_NE(line(7).find("\x1b[43m"), std::string::npos) << line(7);

    t.keys("Enter");
    ASSERT_TRUE(t.waitend());
    EXPECT_TRUE(t.cursorshown());
}

// Where the terminal takes direct colour, the PC's own: 6Eh is FFFF55 on
// AA5500, not yellow on dark yellow.
TEST(HostVideo, TrueColourPaneShowsThePcColours)
{
    if (!kit::term::present())
        GTEST_SKIP() << "no tmux";
    kit::term t;
    ASSERT_TRUE(t.start(self("picture", "COLORTERM=truecolor")));
    ASSERT_TRUE(t.showing("after the signal")) << t.screen();
    EXPECT_EQ(t.row(7), "yellow on brown");
    std::string l = attrline(t, 7);
    EXPECT_NE(l.find("\x1b[38;2;255;255;85m"), std::string::npos) << l;
    EXPECT_NE(l.find("\x1b[48;2;170;85;0m"), std::string::npos) << l;
    l = attrline(t, 3);
    EXPECT_NE(l.find("\x1b[48;2;0;0;170m"), std::string::npos) << l;
    t.keys("Enter");
    ASSERT_TRUE(t.waitend());
    EXPECT_TRUE(t.cursorshown());
}

TEST(HostVideo, DumbTerminalDrawsNothing)
{
    if (!kit::term::present())
        GTEST_SKIP() << "no tmux";
    kit::term t;
    ASSERT_TRUE(t.start(self("dumb", "TERM=dumb")));
    ASSERT_TRUE(t.showing("markerafter")) << t.screen();
    EXPECT_EQ(t.row(0), "markerafter");
    EXPECT_EQ(t.screen().find("Hello"), std::string::npos);
    EXPECT_TRUE(t.cursorshown());
    EXPECT_EQ(t.cursor(), "11 0");
    t.keys("Enter");
    EXPECT_TRUE(t.waitend());
}

// What a child that puts "ab" in attribute attr (in mode 3 or 7) sends a
// pseudo-terminal, with TERM and COLORTERM (null: unset) as given.
std::string sent(const char* term, const char* colorterm, uint8_t mode, uint8_t attr)
{
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0)
        return "(no pseudo-terminal)";
    int s = open(ptsname(m), O_RDWR | O_NOCTTY);
    kit::childres r = kit::inchild([&] {
        dup2(s, 1);
        setenv("TERM", term, 1);
        if (colorterm)
            setenv("COLORTERM", colorterm, 1);
        else
            unsetenv("COLORTERM");
        if (mode != 3)
            host::vsetmode(mode);
        put(host::vidmem(mode == 7 ? monoseg : colorseg), 0, 0, "ab", attr);
        host::vidsync();
        return 0;
    });
    // up to the restore that ends it (a pseudo-terminal passes bytes on a
    // little after they were written)
    const std::string restore = "\x1b[0m\x1b[?25h";
    std::string got;
    char b[4096];
    pollfd p = {m, POLLIN, 0};
    ssize_t n;
    while (!got.ends_with(restore) && poll(&p, 1, 5000) > 0 && (n = read(m, b, sizeof b)) > 0)
        got.append(b, size_t(n));
    close(s);
    close(m);
    return r.status == 0 ? got : "(child failed)";
}

TEST(HostVideo, ColoursAsTheTerminalTakesThem)
{
    struct {
        const char *term, *colorterm;
        uint8_t mode, attr;
        const char* sgr;
    } rows[] = {
        // yellow on brown
        {"xterm", "truecolor", 3, 0x6E, "\x1b[0;38;2;255;255;85;48;2;170;85;0m"},
        {"xterm-256color", "24bit", 3, 0x6E, "\x1b[0;38;2;255;255;85;48;2;170;85;0m"},
        {"xterm-256color", nullptr, 3, 0x6E, "\x1b[0;38;5;227;48;5;130m"},
        {"xterm", nullptr, 3, 0x6E, "\x1b[0;93;43m"},
        {"xterm", "gnome-terminal", 3, 0x6E, "\x1b[0;93;43m"},
        {"xterm-256", nullptr, 3, 0x6E, "\x1b[0;93;43m"},
        // bright green on green, the greys, blink as a bright background
        {"screen-256color", "", 3, 0x2A, "\x1b[0;38;5;83;48;5;34m"},
        {"tmux-256color", nullptr, 3, 0x78, "\x1b[0;38;5;240;48;5;248m"},
        {"xterm", "truecolor", 3, 0xF1, "\x1b[0;38;2;0;0;170;48;2;255;255;255m"},
        {"linux", nullptr, 3, 0xF1, "\x1b[0;34;107m"},
        // the monochrome adapter: underline, reverse, invisible
        {"xterm-256color", nullptr, 7, 0x09, "\x1b[0;4;38;5;231;48;5;16m"},
        {"xterm", "truecolor", 7, 0x70, "\x1b[0;38;2;0;0;0;48;2;170;170;170m"},
        {"xterm", nullptr, 7, 0x00, "\x1b[0;30;40m"},
    };
    for (auto& c : rows) {
        std::string got = sent(c.term, c.colorterm, c.mode, c.attr);
        std::string why = std::string(c.term) + " " + (c.colorterm ? c.colorterm : "-") + ": " + got;
        // both cells under one attribute sent once, the terminal given back
        EXPECT_NE(got.find(c.sgr + std::string("ab")), std::string::npos) << why;
        EXPECT_EQ(got.find(c.sgr), got.rfind(c.sgr)) << why;
        EXPECT_TRUE(got.ends_with("\x1b[0m\x1b[?25h")) << why;
    }
}

// More runs of the test binary under a terminal or not, each a fresh
// process whose first video call is the one under test:
// TOLVENKA_VIDSTEP names it.
int stephook = [] {
    const char* what = std::getenv("TOLVENKA_VIDSTEP");
    if (!what)
        return 0;
    const std::string w = what;
    if (w == "peek") {
        // the mode-select register's byte, of the model set up by this call
        std::printf("%u\n", unsigned(host::peek(0x40, 0x65)));
    } else if (w == "scroll") {
        host::vscroll(0, 0x1F, 0, 0, 24, 79);
        std::printf("%u\n", unsigned(host::vidmem(colorseg)[1]));
    } else if (w == "cursor") {
        // the terminal's cursor goes where the model's is at the first call
        std::printf("abc\ndef");
        std::fflush(stdout);
        host::vgetmode();
        waitline();
    } else if (w == "keep") {
        // a mode set that keeps the memory keeps what the terminal shows
        host::vscroll(0, 7, 0, 0, 24, 79);
        put(host::vidmem(colorseg), 2, 0, "kept through the mode set", 7);
        host::vidsync();
        host::vsetmode(0x83);
        host::vsetcurs(0, 10, 0);
        waitline();
    } else if (w == "wide") {
        // text the program printed where the model has no cells, once the
        // terminal is larger
        waitline();
        std::printf("%90s\n", "stray");
        std::fflush(stdout);
        waitline();
        host::vscroll(0, 7, 0, 0, 24, 79);
        put(host::vidmem(colorseg), 0, 0, "cleared", 7);
        host::vidsync();
        waitline();
    } else if (w == "atexit") {
        // written and never synced: the end draws it
        host::vscroll(0, 7, 0, 0, 24, 79);
        put(host::vidmem(colorseg), 4, 0, "drawn at the end", 7);
    }
    std::exit(0);
}();

std::string step(const char* what, const std::string& env)
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    path[n > 0 ? n : 0] = 0;
    return "env " + env + " TOLVENKA_VIDSTEP=" + what + " " + kit::shq(path);
}

// Whatever video call comes first sets the model up: a read of the BIOS
// data, a scroll.
TEST(HostVideo, FirstCallSetsTheModelUp)
{
    EXPECT_EQ(kit::popenread(step("peek", "TERM=dumb") + " </dev/null"), "41\n");
    EXPECT_EQ(kit::popenread(step("scroll", "TERM=dumb") + " </dev/null"), "31\n");
}

TEST(HostVideo, TerminalFollowsTheModel)
{
    if (!kit::term::present())
        GTEST_SKIP() << "no tmux";
    {
        kit::term t;
        ASSERT_TRUE(t.start(step("cursor", plain)));
        ASSERT_TRUE(t.showing("def")) << t.screen();
        EXPECT_TRUE(kit::waituntil([&] { return t.cursor() == "0 0"; })) << t.cursor();
        t.keys("Enter");
        ASSERT_TRUE(t.waitend());
    }
    {
        kit::term t;
        ASSERT_TRUE(t.start(step("keep", plain)));
        ASSERT_TRUE(kit::waituntil([&] { return t.cursor() == "0 10"; })) << t.screen();
        EXPECT_EQ(t.row(2), "kept through the mode set");
        t.keys("Enter");
        ASSERT_TRUE(t.waitend());
    }
    {
        kit::term t;
        ASSERT_TRUE(t.start(step("atexit", plain)));
        ASSERT_TRUE(t.waitend());
        EXPECT_EQ(t.row(4), "drawn at the end") << t.screen();
    }
}

// A scroll that clears the whole screen clears the whole terminal, also
// where it is larger than the PC's 80 by 25.
TEST(HostVideo, ClearingScrollClearsALargerTerminal)
{
    if (!kit::term::present())
        GTEST_SKIP() << "no tmux";
    kit::term t;
    ASSERT_TRUE(t.start(step("wide", plain)));
    t.tmux("resize-window -x 100 -y 30");
    ASSERT_TRUE(kit::waituntil([&] { return t.show("#{pane_width}") == "100"; }));
    t.keys("Enter");
    ASSERT_TRUE(t.showing(std::string(85, ' ') + "stray")) << t.screen();
    t.keys("Enter");
    ASSERT_TRUE(t.showing("cleared")) << t.screen();
    EXPECT_EQ(t.screen().find("stray"), std::string::npos) << t.screen();
    t.keys("Enter");
    ASSERT_TRUE(t.waitend());
}

}  // namespace
