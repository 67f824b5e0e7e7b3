/*
 * Checks the calls that write and read cells, in three forms: scrn calls work on the shadow
 * buffer, vid calls on the display memory, and dual calls on both unless vidhold is set. Each cell
 * is a character byte followed by an attribute byte, 160 bytes to a row, and scrnpos is the byte
 * offset where a continued write goes on. scrndirty records that the shadow has been written
 * without the display. The fake hardware log shows when a display write switches the video signal
 * off and on and when it moves the BIOS cursor.
 */
#include <cstring>

#include "scrnfix.h"
#include "testkit.h"

using namespace tolvenka;

using fake::hw;

namespace {

// The base fixture has to be set up before scrninit runs; the log is emptied last so that the
// calls of initialisation do not appear in what a test compares.
struct Output : Screen {
    void SetUp() override
    {
        Screen::SetUp();
        scrninit();
        hw.log.clear();
    }
};

TEST_F(Output, AttrRunOfRow24)
{
    scrnout(24, 0, "x");  // a scroll: put the row back to blanks below
    // Row 24 starts at 24 * 160 = 3840. Filling characters and attributes alike with q lets the
    // untouched last cell prove where the run stopped.
    std::memset(shadowbuf + 3840, 'q', 160);
    // A positive count writes blanks with the attribute; a negative one, as in
    // AttrOnlyKeepsCharacters, changes attributes alone.
    scrnattr(24, 0, 79, 15);
    for (int c = 0; c < 79; c++) {
        ASSERT_EQ(chr(shadowbuf, 24, c), ' ');
        ASSERT_EQ(att(shadowbuf, 24, c), 15);
    }
    EXPECT_EQ(chr(shadowbuf, 24, 79), 'q');
    EXPECT_EQ(scrnpos, 3840 + 158);
    EXPECT_EQ(scrndirty, 1);
    EXPECT_TRUE(fake::portlog().empty());  // the plain form leaves the display alone
}

// A run may not take in the last cell: 79 cells from the start of row 24 pass above, 80 stop the
// run. The position is checked even when the count is zero. The message gives the size of the
// count without its sign, and -32768 must come out as 32768, which an int16_t cannot hold.
TEST_F(Output, AttrFatalReports)
{
    struct {
        int16_t row, col, count;
        const char* msg;
    } tab[] = {
        {24, 0, 80, "scrnio: scrnattr row=24 col=0 num=80"},
        {24, 0, -100, "scrnio: scrnattr row=24 col=0 num=100"},
        {-1, 0, 1, "scrnio: scrnattr row=-1 col=0 num=1"},
        {0, -1, 0, "scrnio: scrnattr row=0 col=-1 num=0"},
        {25, 0, 0, "scrnio: scrnattr row=25 col=0 num=0"},
        {0, 0, -32768, "scrnio: scrnattr row=0 col=0 num=32768"},
        {300, 0, 1, "scrnio: scrnattr row=300 col=0 num=1"},
    };
    for (auto& t : tab)
        EXPECT_EXIT(scrnattr(t.row, t.col, t.count, 7), testing::ExitedWithCode(255),
                    std::string("\nABORT:- ") + t.msg + "\n")
            << t.msg;
}

// The count of -5 covers columns 0 to 4, so column 5 keeps attribute 7 and scrnpos ends at 5 * 2 =
// 10.
TEST_F(Output, AttrOnlyKeepsCharacters)
{
    scrnout(0, 0, "hello");
    scrnattr(0, 0, -5, 0x70);
    EXPECT_EQ(text(shadowbuf, 0, 0, 5), "hello");
    for (int c = 0; c < 5; c++)
        EXPECT_EQ(att(shadowbuf, 0, c), 0x70);
    EXPECT_EQ(att(shadowbuf, 0, 5), 7);
    EXPECT_EQ(scrnpos, 10);
}

TEST_F(Output, AttrMappedOnMono)
{
    scrnstart(7);
    // No scrninit comes between the restart and this call, so scrnattr has to initialise by
    // itself; in mode 7 the attribute then goes through the monochrome mapping, which turns 0x1E
    // into 0x70.
    scrnattr(0, 0, -2, 0x70);
    scrnattr(1, 0, 2, 0x1E);
    scrnattr(2, 0, 2, 0x1E);
    EXPECT_EQ(att(shadowbuf, 0, 0), 0x70);
    EXPECT_EQ(att(shadowbuf, 1, 1), 0x70);
    EXPECT_EQ(att(shadowbuf, 2, 0), 0x70);
}

// A count of zero changes no cell but still moves scrnpos and marks the shadow dirty.
TEST_F(Output, AttrCountZero)
{
    uint8_t before[4000];
    std::memcpy(before, shadowbuf, 4000);
    scrndirty = 0;
    scrnattr(12, 40, 0, 0x4F);
    EXPECT_EQ(std::memcmp(shadowbuf, before, 4000), 0);
    EXPECT_EQ(scrnpos, 12 * 160 + 80);
    EXPECT_EQ(scrndirty, 1);
}

// Initialisation clears scrndirty, so a write that triggers it must set the flag afterwards. With
// no fixture here, the test resets the library itself at the end.
TEST(ScreenFirst, WritesAsFirstCallAreDirty)
{
    scrnstart();
    scrnattr(0, 0, 3, 0x1F);
    EXPECT_EQ(scrndirty, 1);
    scrnstart();
    scrollup(0, 0, 24, 79, 1);
    EXPECT_EQ(scrndirty, 1);
    scrnstart();
    scrnout(0, 0, "a");
    EXPECT_EQ(scrndirty, 1);
    scrnreset();
}

// Column 80 is refused only where it leaves the image: 24 * 160 + 160 = 4000 is the first byte
// past it, while row 0, column 80 is simply the start of row 1. A continued write reports the row
// and column it was passed, not the place it resolved to.
TEST_F(Output, OutFatalReports)
{
    kit::expectdeaths({
        {[] { scrnout(25, 0, "x"); }, "\nABORT:- scrnio: scrnout row=25 col=0\n"},
        {[] { scrnout(0, -1, "x"); }, "scrnio: scrnout row=0 col=-1\n"},
        {[] { scrnout(24, 80, "x"); }, "scrnio: scrnout row=24 col=80\n"},
        // a continuation from a cursor placed off the screen
        {[] { scrncurs(30, 0); scrnout(-1, 7, "x"); }, "scrnio: scrnout row=-1 col=7\n"},
    });
}

// Filling the last cell scrolls without waiting for another character, so z is found one row up.
// The new bottom row takes the attribute set through scrollattr.
TEST_F(Output, LastCellScrollsAtOnce)
{
    scrollattr(0x1F);
    scrnout(24, 79, "z");
    EXPECT_EQ(chr(shadowbuf, 23, 79), 'z');
    EXPECT_EQ(scrnpos, 3840);
    for (int c = 0; c < 80; c++)
        ASSERT_EQ(att(shadowbuf, 24, c), 0x1F);
}

TEST_F(Output, OutKeepsAttributes)
{
    scrnattr(5, 0, 10, 0x70);
    // Tab and backspace are stored as characters, not acted on: four cells from column 2 leave
    // scrnpos at column 6, byte 12 of the row.
    scrnout(5, 2, "ab\x09\x08");
    EXPECT_EQ(text(shadowbuf, 5, 0, 6), "  ab\x09\x08");
    for (int c = 0; c < 10; c++)
        EXPECT_EQ(att(shadowbuf, 5, c), 0x70);
    EXPECT_EQ(scrnpos, 5 * 160 + 12);
}

TEST_F(Output, LineEndsAndScroll)
{
    // The line end on row 24 scrolls, which carries ab up to row 23, and cd starts at column 0 of
    // the fresh row.
    scrnout(24, 5, "ab\ncd");
    EXPECT_EQ(text(shadowbuf, 23, 5, 2), "ab");
    EXPECT_EQ(text(shadowbuf, 24, 0, 2), "cd");
    EXPECT_EQ(scrnpos, 3840 + 4);

    scrnout(24, 5, "\n");
    EXPECT_EQ(scrnpos, 3840);
    EXPECT_EQ(text(shadowbuf, 22, 5, 2), "ab");

    // A carriage return goes back to column 0 of the same row, so AB lands there and xy stays at
    // column 30.
    scrnout(24, 30, "xy\rAB");
    EXPECT_EQ(text(shadowbuf, 24, 0, 2), "AB");
    EXPECT_EQ(text(shadowbuf, 24, 30, 2), "xy");
    EXPECT_EQ(scrnpos, 3840 + 4);
    EXPECT_EQ(text(shadowbuf, 22, 5, 2), "ab");  // no scroll

    // from the first column too, a line end is the next line
    scrnout(10, 0, "\nLF");
    EXPECT_EQ(text(shadowbuf, 11, 0, 2), "LF");
    EXPECT_EQ(scrnpos, 11 * 160 + 4);
}

TEST_F(Output, ContinuesAtScrnpos)
{
    // Five cells from column 10 leave scrnpos at column 15. A negative row goes on from there and
    // the column passed with it is ignored, as the 60 below shows.
    scrnattr(3, 10, 5, 7);
    scrnout(-1, 0, "next");
    EXPECT_EQ(text(shadowbuf, 3, 15, 4), "next");
    scrnout(-5, 60, "more");
    EXPECT_EQ(text(shadowbuf, 3, 19, 4), "more");
    scrnout(0, 80, "wrap");
    EXPECT_EQ(text(shadowbuf, 1, 0, 4), "wrap");
    scrnout(0, 78, "abcd");
    EXPECT_EQ(text(shadowbuf, 0, 78, 2), "ab");
    EXPECT_EQ(text(shadowbuf, 1, 0, 2), "cd");
}

TEST_F(Output, ReadCell)
{
    scrnout(2, 3, "Q");
    scrnattr(2, 3, -1, 0x5A);
    uint8_t c = 0;
    EXPECT_EQ(scrnread(2, 3, &c), 0x5A);
    EXPECT_EQ(c, 'Q');
    // Bytes put straight into column 4: a zero character must read back as a blank, while
    // attribute 0xFF comes back unchanged.
    shadowbuf[2 * 160 + 8] = 0;
    shadowbuf[2 * 160 + 9] = 0xFF;
    EXPECT_EQ(scrnread(2, 4, &c), 0xFF);
    EXPECT_EQ(c, 0x20);
    scrnout(2, 79, "L");
    EXPECT_EQ(scrnread(2, 79, &c), 0x07);
    EXPECT_EQ(c, 'L');
    EXPECT_EQ(lowbyte(0x12FE), 0xFE);
    EXPECT_EQ(lowbyte(0xFFFF), 0xFF);
}

TEST_F(Output, ReadOutsideScreenIsBlank)
{
    pattern(shadowbuf);  // no cell of the screen is a blank of 7
    // Row 0, column 80 would fall on row 1 if only the offset were checked; the pattern would then
    // show through, so row and column must each be in range.
    for (auto rc : {std::pair{25, 0}, {-1, 0}, {0, 80}, {0, -1}, {24, 80}, {32767, 32767}, {-32768, 0}}) {
        uint8_t c = 0;
        EXPECT_EQ(scrnread(int16_t(rc.first), int16_t(rc.second), &c), 7);
        EXPECT_EQ(c, ' ');
    }
}

TEST_F(Output, DualFormsAndVidhold)
{
    // With vidhold clear, both images are written and the flag stays as it was. With it set, only
    // the shadow is written, the flag goes up and no port is touched.
    for (uint16_t hold : {0, 1}) {
        scrnstart();
        scrninit();
        vidhold = hold;
        scrndirty = 0;
        dualattr(4, 0, 20, 0x1E);
        EXPECT_EQ(scrndirty, hold ? 1 : 0);
        scrndirty = 0;
        dualout(4, 2, "dual text");
        EXPECT_EQ(scrndirty, hold ? 1 : 0);
        EXPECT_EQ(text(shadowbuf, 4, 2, 9), "dual text");
        EXPECT_EQ(att(shadowbuf, 4, 5), 0x1E);
        if (hold) {
            EXPECT_EQ(chr(hw.color, 4, 2), ' ');
            EXPECT_EQ(att(hw.color, 4, 2), 7);
            EXPECT_TRUE(fake::portlog().empty());
        } else {
            // Row 4 starts at byte 640. Nine characters from column 2 leave the BIOS cursor at
            // column 11.
            EXPECT_EQ(std::memcmp(shadowbuf + 640, hw.color + 640, 160), 0);
            EXPECT_EQ(hw.row, 4);
            EXPECT_EQ(hw.col, 11);
        }
        EXPECT_EQ(scrnpos, 4 * 160 + 22);
        EXPECT_EQ(scrnbuf, shadowbuf);
    }
}

// Both copies must begin at column 9, so the advance of scrnpos by the first write may not carry
// into the second.
TEST_F(Output, DualOutContinuesSamePlaceOnBoth)
{
    scrnout(6, 6, "abc");
    dualout(-1, 0, "def");
    EXPECT_EQ(text(shadowbuf, 6, 9, 3), "def");
    EXPECT_EQ(text(hw.color, 6, 9, 3), "def");
    EXPECT_EQ(scrnpos, 6 * 160 + 24);
}

TEST_F(Output, VidoutSingleCharNeedsNoBracket)
{
    scrndirty = 0;  // the shadow is not written, so it stays clean
    vidout(10, 10, "x");
    EXPECT_EQ(scrndirty, 0);
    EXPECT_EQ(chr(hw.color, 10, 10), 'x');
    EXPECT_EQ(chr(shadowbuf, 10, 10), ' ');
    EXPECT_TRUE(fake::portlog().empty());
    EXPECT_EQ(hw.row, 10);
    EXPECT_EQ(hw.col, 11);
    EXPECT_EQ(scrnbuf, shadowbuf);
    EXPECT_EQ(savedbuf, nullptr);

    hw.log.clear();
    hw.modebyte = 0x29;
    // Two characters do need the bracket: 0x25 switches the signal off and the saved mode byte
    // 0x29 puts it back. The cursor follows in one call, 0x0B02 being row 11, column 2.
    vidout(11, 0, "xy");
    auto ports = fake::hwcalls();
    std::vector<fake::hwop> want = {fake::outop(0x3D8, 0x25), fake::outop(0x3D8, 0x29),
                                    fake::biosop(0x02, 0, 0, 0, 0x0B02)};
    EXPECT_EQ(ports, want);
}

TEST_F(Output, VidoutScrollsDisplay)
{
    pattern(hw.color);
    // e and n fill the last two cells, the display scrolls, and d opens the new bottom row. Old
    // row 1, all B, is then at the top.
    vidout(24, 78, "end");
    EXPECT_EQ(text(hw.color, 23, 78, 2), "en");
    EXPECT_EQ(chr(hw.color, 24, 0), 'd');
    EXPECT_EQ(chr(hw.color, 0, 0), 'B');
    EXPECT_EQ(hw.row, 24);
    EXPECT_EQ(hw.col, 1);
}

// Attributes on the display alone are written inside the bracket and leave both the shadow and the
// BIOS cursor as they were.
TEST_F(Output, VidattrBracketsAndKeepsDirty)
{
    scrndirty = 0;
    vidattr(1, 0, 3, 0x4F);
    EXPECT_EQ(att(hw.color, 1, 2), 0x4F);
    EXPECT_EQ(att(shadowbuf, 1, 2), 7);
    EXPECT_EQ(scrndirty, 0);
    auto calls = fake::hwcalls();
    EXPECT_EQ(calls, (std::vector{fake::outop(0x3D8, 0x25), fake::outop(0x3D8, 0x29)}));
}

// Clearing stops at column 78 and leaves column 79 alone, in both images. From column 79 there is
// therefore nothing to clear.
TEST_F(Output, ClearToEndOfLine)
{
    pattern(shadowbuf);
    pattern(hw.color);
    scrndirty = 0;
    cleareol(3, 70);
    for (const uint8_t* img : {(const uint8_t*)shadowbuf, (const uint8_t*)hw.color}) {
        EXPECT_EQ(chr(img, 3, 69), 'D');
        for (int c = 70; c < 79; c++) {
            EXPECT_EQ(chr(img, 3, c), ' ');
            EXPECT_EQ(att(img, 3, c), 7);
        }
        EXPECT_EQ(chr(img, 3, 79), 'D');
        EXPECT_EQ(chr(img, 4, 0), 'E');
    }
    EXPECT_EQ(scrndirty, 0);

    uint8_t before[4000];
    std::memcpy(before, shadowbuf, 4000);
    cleareol(8, 79);
    EXPECT_EQ(std::memcmp(before, shadowbuf, 4000), 0);

    vidhold = 1;  // not consulted
    clearline(9);
    EXPECT_EQ(chr(hw.color, 9, 0), ' ');
    EXPECT_EQ(chr(hw.color, 9, 79), 'J');
}

TEST_F(Output, ClearToEndOfScreen)
{
    // from the cell given to column 78 of its row, and so each row below
    // to row 24, on the display and in the shadow
    const struct {
        // The last case is the narrowest start: one cell of row 23, then columns 0 to 78 of row
        // 24.
        int16_t row, col;
    } cases[] = {{24, 0}, {20, 40}, {0, 0}, {23, 78}};
    for (const auto& c : cases) {
        pattern(shadowbuf);
        pattern(hw.color);
        cleareos(c.row, c.col);
        for (int r = 0; r < 25; r++)
            for (int k = 0; k < 80; k++) {
                bool cleared = k < 79 && (r > c.row || (r == c.row && k >= c.col));
                for (const uint8_t* img : {shadowbuf, hw.color}) {
                    ASSERT_EQ(chr(img, r, k), cleared ? ' ' : 'A' + r) << c.row << "," << c.col << ": " << r << "," << k;
                    ASSERT_EQ(att(img, r, k), cleared ? 7 : 0x10 + k % 16) << c.row << "," << c.col << ": " << r << "," << k;
                }
            }
    }
}

TEST_F(Output, PrintLeavesCursorAlone)
{
    scrncurs(2, 4);
    hw.shape = 0x0507;
    scrndirty = 0;
    hw.log.clear();
    // The text also goes to standard output, and its percent signs must come through as plain
    // characters, not as a format.
    std::string printed = kit::captured(1, [] { scrnprint(10, 20, "100% done %s %d"); });
    EXPECT_EQ(printed, "100% done %s %d");
    EXPECT_EQ(text(shadowbuf, 10, 20, 15), "100% done %s %d");
    EXPECT_EQ(hw.row, 2);
    EXPECT_EQ(hw.col, 4);
    EXPECT_EQ(hw.shape, 0x0507);
    EXPECT_EQ(scrnpos, 2 * 160 + 8);
    EXPECT_EQ(scrndirty, 0);
    EXPECT_EQ(cursdepth, 0);
    using fake::biosop;
    // The cursor is read, hidden, moved to row 10, column 20 (0x0A14), then put back at row 2,
    // column 4 with its old shape. The hiding shape 0xF9F9 is 0xFFFF after the colour adjustment.
    std::vector<fake::hwop> want = {biosop(0x03), biosop(0x01, 0, 0, 0xF9F9), biosop(0x02, 0, 0, 0, 0x0A14),
                                    biosop(0x02, 0, 0, 0, 0x0204), biosop(0x01, 0, 0, 0x0507)};
    EXPECT_EQ(fake::hwcalls(), want);
}

}  // namespace
