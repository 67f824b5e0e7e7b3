#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
    put(img, 24, 79, "Z", 0x07);
    put(img, 10, 0, "line10", 7);
    put(img, 11, 0, "line11", 7);
    put(img, 12, 0, "line12", 7);
    put(img, 20, 0, "abcdefghijklmn", 7);
    host::vidsync();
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

std::string self(const char* picture, const char* term = nullptr)
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    path[n > 0 ? n : 0] = 0;
    std::string env = std::string("env TOLVENKA_VIDCHILD=") + picture;
    if (term)
        env += std::string(" TERM=") + term;
    return env + " " + kit::shq(path);
}

TEST(HostVideo, DrawsOnTerminal)
{
    if (!kit::term::present())
        GTEST_SKIP() << "no tmux";
    kit::term t;
    ASSERT_TRUE(t.start(self("picture")));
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
    std::string colours = t.screen(true);
    auto line = [&](int r) {
        size_t at = 0;
        for (int i = 0; i < r; i++)
            at = colours.find('\n', at) + 1;
        return colours.substr(at, colours.find('\n', at) - at);
    };
    EXPECT_NE(line(3).find("\x1b[93m"), std::string::npos) << line(3);
    EXPECT_NE(line(3).find("\x1b[44m"), std::string::npos) << line(3);
    EXPECT_NE(line(4).find("\x1b[33m"), std::string::npos) << line(4);
    EXPECT_NE(line(5).find("\x1b[30m"), std::string::npos) << line(5);
    EXPECT_NE(line(5).find("\x1b[107m"), std::string::npos) << line(5);

    t.keys("Enter");
    ASSERT_TRUE(t.waitend());
    EXPECT_TRUE(t.cursorshown());
}

TEST(HostVideo, DumbTerminalDrawsNothing)
{
    if (!kit::term::present())
        GTEST_SKIP() << "no tmux";
    kit::term t;
    ASSERT_TRUE(t.start(self("dumb", "dumb")));
    ASSERT_TRUE(t.showing("markerafter")) << t.screen();
    EXPECT_EQ(t.row(0), "markerafter");
    EXPECT_EQ(t.screen().find("Hello"), std::string::npos);
    EXPECT_TRUE(t.cursorshown());
    EXPECT_EQ(t.cursor(), "11 0");
    t.keys("Enter");
    EXPECT_TRUE(t.waitend());
}

}  // namespace
