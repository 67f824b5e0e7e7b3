// The demonstration program on a real terminal: what the library wrote is
// where it was written, and the cursor where the library left it.
#include <gtest/gtest.h>

#include <string>

#include "runbin.h"
#include "tmuxterm.h"

namespace {

TEST(ScrnDemo, ShowsOnTerminal)
{
    if (!kit::term::present())
        GTEST_SKIP() << "no tmux";
    std::string demo = kit::bin("examples/scrndemo");
    ASSERT_EQ(access(demo.c_str(), X_OK), 0) << demo;
    kit::term t;
    // at a terminal of the 16 ANSI colours, whatever the test's own
    ASSERT_TRUE(t.start("env -u COLORTERM TERM=screen " + kit::shq(demo)));
    ASSERT_TRUE(t.showing("press a key to end:")) << t.screen();

    EXPECT_EQ(t.row(0).substr(2, 34), "scrndemo - scrnio on a text screen");
    EXPECT_EQ(t.row(0).substr(66, 6), "colour");
    EXPECT_EQ(t.row(2).substr(4, 22), "07 light grey on black");
    EXPECT_EQ(t.row(5).substr(4, 17), "1E yellow on blue");
    EXPECT_EQ(t.row(9).substr(4, 17), "87 grey, blinking");
    EXPECT_EQ(t.row(11).substr(2, 13), "scrolled regi");
    // scrolled up by two: lines 3 to 6 at the top of the region, two blank
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(t.row(12 + i).substr(4, 13), "region line " + std::to_string(i + 3));
    EXPECT_EQ(t.row(16).find("region"), std::string::npos);
    EXPECT_EQ(t.row(17).find("region"), std::string::npos);
    // the box is gone with the restore
    EXPECT_EQ(t.screen().find("saved screen"), std::string::npos) << t.screen();
    EXPECT_EQ(t.row(20).substr(2, 9), "restored.");
    EXPECT_EQ(t.row(22).substr(2, 19), "press a key to end:");
    EXPECT_EQ(t.cursor(), "22 22");
    EXPECT_TRUE(t.cursorshown());

    // the title bar is white on blue
    std::string colours = t.screen(true);
    std::string first = colours.substr(0, colours.find('\n'));
    EXPECT_NE(first.find("\x1b[44m"), std::string::npos) << first;

    t.keys("x");
    ASSERT_TRUE(t.waitend());
    EXPECT_EQ(t.cursor(), "0 24");
    EXPECT_TRUE(t.cursorshown());
}

}  // namespace
