/*
 * Checks the scrolling of screen regions and the saving and restoring of the whole screen on the
 * fake platform. Most tests start from a shadow buffer with a known pattern, make one or more
 * calls, and compare cells with a copy of the image taken before, so a cell changed outside the
 * region fails as well as a wrong one inside it. The dirty flag, the cursor and the count of heap
 * blocks are checked where a call is to affect them. Misuse of a save block ends the process, so
 * those cases run in children through the death test tables.
 */
#include <unistd.h>

#include <cstring>

#include "scrnfix.h"
#include "testkit.h"

using namespace tolvenka;

using fake::hw;

namespace {

struct Scroll : Screen {
    uint8_t before[4000];
    void SetUp() override
    {
        Screen::SetUp();
        scrninit();
        // The letter gives the row and the attribute the column modulo 16, so a cell taken from
        // the wrong row or a neighbouring column shows. Columns 16 apart look alike.
        pattern(shadowbuf);
        std::memcpy(before, shadowbuf, 4000);
        // Cleared last, so that a 1 found later comes from the calls of the test.
        scrndirty = 0;
    }
    // the cell (r, c) holds what (r0, c0) held before
    bool from(int r, int c, int r0, int c0) const
    {
        return chr(shadowbuf, r, c) == chr(before, r0, c0) && att(shadowbuf, r, c) == att(before, r0, c0);
    }
    bool blank(int r, int c, uint8_t a = 7) const
    {
        return chr(shadowbuf, r, c) == ' ' && att(shadowbuf, r, c) == a;
    }
};

TEST_F(Scroll, WholeScreenUpByOne)
{
    scrollup(0, 0, 24, 79, 1);
    for (int r = 0; r < 24; r++)
        for (int c = 0; c < 80; c++)
            ASSERT_TRUE(from(r, c, r + 1, c)) << r << "," << c;
    for (int c = 0; c < 80; c++)
        ASSERT_TRUE(blank(24, c));
    EXPECT_EQ(scrndirty, 1);
}

TEST_F(Scroll, RegionDown)
{
    scrolldown(5, 10, 9, 20, 2);
    for (int r = 0; r < 25; r++)
        for (int c = 0; c < 80; c++) {
            // Five rows moved down by 2: rows 5 and 6 are blanked, row 7 gets old row 5 and row 9
            // gets old row 7. Old rows 8 and 9 are lost.
            bool in = r >= 5 && r <= 9 && c >= 10 && c <= 20;
            if (!in)
                ASSERT_TRUE(from(r, c, r, c)) << r << "," << c;
            else if (r < 7)
                ASSERT_TRUE(blank(r, c)) << r << "," << c;
            else
                ASSERT_TRUE(from(r, c, r - 2, c)) << r << "," << c;
        }
}

TEST_F(Scroll, BlanksWholeRegion)
{
    // The region is five rows high, so 5 or more in either direction leaves no old row, and 0 asks
    // for a blank region outright. -32768 is here because its negation does not fit in 16 bits.
    struct {
        int16_t amount;
    } tab[] = {{0}, {5}, {-5}, {6}, {-30}, {25}, {-32768}, {32767}};
    for (auto& t : tab) {
        // Each amount starts from the full pattern; otherwise the blanks of the round before would
        // hide a scroll that did nothing.
        std::memcpy(shadowbuf, before, 4000);
        scrnscroll(10, 3, 14, 60, t.amount);
        for (int r = 0; r < 25; r++)
            for (int c = 0; c < 80; c++) {
                bool in = r >= 10 && r <= 14 && c >= 3 && c <= 60;
                ASSERT_TRUE(in ? blank(r, c) : from(r, c, r, c)) << t.amount << ": " << r << "," << c;
            }
    }
    std::memcpy(shadowbuf, before, 4000);
    scrollup(10, 3, 14, 60, 0);
    EXPECT_TRUE(blank(10, 3) && blank(14, 60));
    std::memcpy(shadowbuf, before, 4000);
    scrolldown(10, 3, 14, 60, 0);
    EXPECT_TRUE(blank(10, 3) && blank(14, 60));
}

TEST_F(Scroll, OneColumnUp)
{
    scrollup(2, 40, 6, 40, 1);
    for (int r = 2; r < 6; r++)
        EXPECT_TRUE(from(r, 40, r + 1, 40));
    EXPECT_TRUE(blank(6, 40));
    // The cells around the column are still their old selves. Columns 39, 40 and 41 carry
    // attributes 17h, 18h and 19h, so a sideways slip would show.
    EXPECT_TRUE(from(2, 39, 2, 39));
    EXPECT_TRUE(from(2, 41, 2, 41));
    EXPECT_TRUE(from(1, 40, 1, 40));
    EXPECT_TRUE(from(7, 40, 7, 40));
}

TEST_F(Scroll, RegionOfOneRowOrOneCellIsBlanked)
{
    // With one row there is nothing to move in, whichever the sign. The second and third regions
    // touch the screen's last row and last column.
    struct {
        int16_t top, left, bottom, right, amount;
    } tab[] = {{7, 5, 7, 30, 1}, {7, 5, 7, 30, -1}, {24, 0, 24, 79, 1}, {0, 79, 0, 79, -3}, {3, 3, 3, 3, 0}};
    for (auto& t : tab) {
        std::memcpy(shadowbuf, before, 4000);
        scrnscroll(t.top, t.left, t.bottom, t.right, t.amount);
        for (int r = 0; r < 25; r++)
            for (int c = 0; c < 80; c++) {
                bool in = r >= t.top && r <= t.bottom && c >= t.left && c <= t.right;
                ASSERT_TRUE(in ? blank(r, c) : from(r, c, r, c)) << t.top << "," << t.left << ": " << r << "," << c;
            }
    }
}

TEST_F(Scroll, EmptyRegionChangesNothingButDirty)
{
    // The bottom lies above the top here, and further down the right edge lies left of the left
    // one.
    scrnscroll(9, 0, 8, 79, -1);
    EXPECT_EQ(std::memcmp(shadowbuf, before, 4000), 0);
    EXPECT_EQ(scrndirty, 1);
    scrndirty = 0;
    scrnscroll(0, 50, 24, 49, 1);
    EXPECT_EQ(std::memcmp(shadowbuf, before, 4000), 0);
    EXPECT_EQ(scrndirty, 1);
}

TEST_F(Scroll, FillAttrUnmappedOnMono)
{
    scrnreset();
    // SetUp has opened the screen in colour mode 3, so it is started again in mode 7 and needs its
    // own scrninit.
    scrnstart(7);
    scrninit();
    scrollattr(0x1E);
    EXPECT_EQ(fillattr, 0x1E);
    // The value returned is the attribute just set, not the 1Eh it replaces.
    EXPECT_EQ(scrollattr(0x70), 0x70);
    scrollup(0, 0, 24, 79, 3);
    for (int r = 22; r < 25; r++)
        EXPECT_EQ(att(shadowbuf, r, 0), 0x70);
}

// Regions reaching past the screen are cut to it: nothing outside the
// image is written, even on the 4000-byte display memory.
TEST_F(Scroll, RegionsOutsideAreCut)
{
    struct {
        int16_t top, left, bottom, right, amount;
        int ct, cl, cb, cr;  // the region as cut
    } tab[] = {
        {-3, -5, 30, 100, -1, 0, 0, 24, 79},
        {20, 0, 40, 79, 2, 20, 0, 24, 79},
        {-10, 70, 3, 200, 1, 0, 70, 3, 79},
        {0, 0, 24, 32767, 0, 0, 0, 24, 79},
    };
    for (auto& t : tab) {
        std::memcpy(shadowbuf, before, 4000);
        scrnscroll(t.top, t.left, t.bottom, t.right, t.amount);
        // Amount 0 is treated as 25 rows up: the source row r + 25 is then past every region and
        // each cell is expected blank.
        int a = t.amount == 0 ? -25 : t.amount;
        for (int r = 0; r < 25; r++)
            for (int c = 0; c < 80; c++) {
                bool in = r >= t.ct && r <= t.cb && c >= t.cl && c <= t.cr;
                // A positive amount moves down, so the source lies above. With amount 2 on rows 20
                // to 24, row 22 comes from row 20, while row 20 would come from row 18, outside
                // the region, and is blank.
                int src = r - a;
                bool ok = !in ? from(r, c, r, c) : src >= t.ct && src <= t.cb ? from(r, c, src, c) : blank(r, c);
                ASSERT_TRUE(ok) << t.top << "," << t.left << "," << t.bottom << "," << t.right << ": " << r << "," << c;
            }
    }
    // wholly outside: nothing
    std::memcpy(shadowbuf, before, 4000);
    scrnscroll(25, 0, 40, 79, -1);
    scrnscroll(0, 80, 24, 90, -1);
    scrnscroll(-9, 0, -1, 79, 1);
    EXPECT_EQ(std::memcmp(shadowbuf, before, 4000), 0);

    // on the display memory: the other image stays as it was
    uint8_t mono[4000];
    std::memcpy(mono, hw.mono, 4000);
    scrndirect(1);
    // Cut to the whole screen and moved down by 3, this leaves rows 0 to 2 blank.
    scrnscroll(-100, -100, 100, 100, 3);
    scrndirect(0);
    EXPECT_EQ(std::memcmp(mono, hw.mono, 4000), 0);
    EXPECT_EQ(std::count(hw.ports, hw.ports + sizeof hw.ports, 0), long(sizeof hw.ports));
    EXPECT_EQ(chr(hw.color, 0, 0), ' ');
}

TEST_F(Scroll, SaveAndRestore)
{
    unsigned blocks = heapcount();
    scrncurs(7, 33);
    hw.shape = 0x0103;
    savedscrn* s = scrnsave();
    EXPECT_EQ(heapcount(), blocks + 1);
    EXPECT_TRUE(heapowns(s));

    // Attributes, text, the last byte and the cursor are all changed, so that the restore has each
    // of them to put back.
    scrnattr(0, 0, 50, 0x4F);
    scrnout(10, 10, "over");
    shadowbuf[3999] = 0x4F;  // the image's last byte is saved too
    scrncurs(1, 2);
    hw.shape = 0x0607;
    EXPECT_EQ(scrndirty, 1);

    scrnrestor(s);
    EXPECT_EQ(std::memcmp(shadowbuf, before, 4000), 0);
    EXPECT_EQ(hw.row, 7);
    EXPECT_EQ(hw.col, 33);
    // scrnpos is a byte offset: 160 bytes a row and 2 a cell, so column 33 adds 66.
    EXPECT_EQ(scrnpos, 7 * 160 + 66);
    EXPECT_EQ(hw.shape, 0x0607);  // the shape is not saved
    EXPECT_EQ(scrndirty, 1);
    EXPECT_EQ(heapcount(), blocks);
    EXPECT_FALSE(heapowns(s));
}

// A plain TEST, because the fixture would already have called scrninit. Here scrnsave itself has
// to bring the shadow buffer into being.
TEST(ScrollFirst, SaveAsTheFirstCallSavesTheBlankScreen)
{
    fake::reset();
    scrnreset();
    savedscrn* s = scrnsave();
    ASSERT_NE(shadowbuf, nullptr);
    scrnout(3, 3, "x");
    scrnrestor(s);
    EXPECT_EQ(chr(shadowbuf, 3, 3), ' ');
    EXPECT_EQ(att(shadowbuf, 3, 3), 7);
    scrnreset();
}

TEST_F(Scroll, SavesSeveralIndependently)
{
    savedscrn* a = scrnsave();
    scrnout(0, 0, "second");
    savedscrn* b = scrnsave();
    // The older block goes first, so blocks need not be given back in reverse order, and b must
    // not depend on a.
    scrnfree(a);
    scrnout(0, 0, "third!");
    scrnrestor(b);
    EXPECT_EQ(text(shadowbuf, 0, 0, 6), "second");
}

TEST_F(Scroll, SaveInsideDirectWriteCopiesDisplay)
{
    pattern(hw.color);
    scrndirect(1);
    // Saved while direct writing is on and restored after it is off, one block carries an image
    // from display memory to the shadow buffer.
    savedscrn* s = scrnsave();
    scrndirect(0);
    scrnrestor(s);  // into the shadow buffer
    EXPECT_EQ(std::memcmp(shadowbuf, hw.color, 4000), 0);
}

// "FREE" goes to standard output; the death test looks at standard error
void tostderr() { dup2(2, 1); }

// A save block used after it was given back, or one scrnsave never made:
// the heap's report and status.
TEST_F(Scroll, BlockGivenBackTwiceStops)
{
    kit::expectdeaths({
        {[] { tostderr(); savedscrn* s = scrnsave(); scrnrestor(s); scrnrestor(s); }, "FREE", exitfree},
        {[] { tostderr(); savedscrn* s = scrnsave(); scrnfree(s); scrnfree(s); }, "FREE", exitfree},
        {[] { tostderr(); savedscrn* s = scrnsave(); scrnrestor(s); scrnfree(s); }, "FREE", exitfree},
    });
}

TEST_F(Scroll, BlockNotMadeBySaveStops)
{
    // Static, so that the lambda can use it without a capture.
    static uint8_t other[4100];
    kit::expectdeaths({
        {[] { tostderr(); scrnrestor(reinterpret_cast<savedscrn*>(other)); }, "FREE", exitfree},
        // a live heap block of another kind is not read either (AddressSanitizer
        // would report the 4000 bytes past its end), and is not given back
        {[] { tostderr(); scrnrestor(static_cast<savedscrn*>(xalloc(16))); }, "FREE", exitfree},
        {[] { tostderr(); scrnfree(static_cast<savedscrn*>(xalloc(16))); }, "FREE", exitfree},
        {[] { tostderr(); scrnfree(nullptr); }, "FREE", exitfree},
    });
}

}  // namespace
