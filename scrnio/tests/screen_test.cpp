/*
 * Checks how the library starts, clears and resets the screen, and the mode-dependent mapping of
 * attributes and cursor shapes. Initialisation asks the BIOS for the mode, settles on 3 or 7,
 * picks display memory and port to match, allocates the shadow buffer and blanks the screen. Later
 * tests follow the state this leaves: scrnbuf points to the shadow, or to the display while direct
 * writes are on, with savedbuf keeping the way back. The exact BIOS and port calls are compared in
 * order through the fake hardware log.
 */
#include <cstring>
#include <vector>

#include "scrnfix.h"

using namespace tolvenka;

using fake::biosop;
using fake::hw;

namespace {

// One start-up case: the mode found and everything initialisation must derive from it. When start
// and mode differ, the library has to switch the display itself.
struct modecase {
    uint8_t start;      // the mode the BIOS reports
    int16_t mode;       // what the library takes
    uint16_t seg;
    uint16_t port;
    uint16_t shape;     // the shape the first initialisation sets
};

// The fixture only prepares the fake display in the given mode; calling scrninit is left to the
// test so that it can count heap blocks and calls around it.
class InitMode : public testing::TestWithParam<modecase> {
    void SetUp() override { scrnstart(GetParam().start); }
    void TearDown() override { scrnreset(); }
};

TEST_P(InitMode, FindsModeMemoryAndPort)
{
    const modecase& m = GetParam();
    unsigned blocks = heapcount();
    scrninit();
    EXPECT_EQ(vidmode, m.mode);
    EXPECT_EQ(vidmem, plat->vidmem(m.seg));
    EXPECT_EQ(crtport, m.port);
    EXPECT_EQ(curshape, m.shape);
    // The one new block is the shadow buffer.
    EXPECT_EQ(heapcount(), blocks + 1);
    EXPECT_EQ(scrnbuf, shadowbuf);
    EXPECT_EQ(savedbuf, nullptr);

    // The expected calls in order: read the mode, set mode 3 if the one found is not kept, home
    // the cursor, blank the window from 0,0 to 0x184F (row 24, column 79) with attribute 7, home
    // again, set the shape.
    std::vector<fake::hwop> want = {biosop(0x0F)};
    if (m.start != m.mode)
        want.push_back(biosop(0x00, 3));
    want.push_back(biosop(0x02, 0, 0, 0, 0x0000));
    want.push_back(biosop(0x06, 0, 0x0700, 0x0000, 0x184F));
    want.push_back(biosop(0x02, 0, 0, 0, 0x0000));
    want.push_back(biosop(0x01, 0, 0, m.shape, 0));
    EXPECT_EQ(fake::hwcalls(), want);
    EXPECT_EQ(hw.shape, m.shape);
    EXPECT_EQ(hw.mode, m.mode);

    // a second call does nothing
    hw.log.clear();
    scrninit();
    EXPECT_TRUE(hw.log.empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, InitMode,
                         testing::Values(modecase{3, 3, colorseg, 0x3D4, 0x0607},
                                         modecase{7, 7, monoseg, 0x3B4, 0x0C0D},
                                         modecase{2, 3, colorseg, 0x3D4, 0x0607},
                                         modecase{0, 3, colorseg, 0x3D4, 0x0607}));

// Cursor, scrnpos and flag are set off their starting values first, so the zeros below must come
// from scrninit.
TEST_F(Screen, InitialisedScreenIsBlank)
{
    hw.row = 7;
    hw.col = 9;
    scrnpos = 1234;
    scrndirty = 1;
    scrninit();
    for (int r = 0; r < 25; r++)
        for (int c = 0; c < 80; c++) {
            ASSERT_EQ(chr(shadowbuf, r, c), ' ');
            ASSERT_EQ(att(shadowbuf, r, c), 7);
        }
    EXPECT_EQ(scrnpos, 0);
    EXPECT_EQ(scrndirty, 0);
    EXPECT_EQ(hw.row, 0);
    EXPECT_EQ(hw.col, 0);
}

TEST_F(Screen, ResetGivesTheStartingValuesBack)
{
    scrninit();
    // Counted after scrninit, so the shadow is included and the reset must bring the number down
    // by one.
    unsigned blocks = heapcount();
    vidhold = 1;
    fillattr = 0x1F;
    colorok = 0;
    scrndirty = 1;
    cursdepth = 3;
    scrnreset();
    EXPECT_EQ(heapcount(), blocks - 1);  // the shadow given back
    EXPECT_EQ(scrnbuf, nullptr);
    EXPECT_EQ(crtport, 0);
    EXPECT_EQ(vidhold, 0);
    EXPECT_EQ(fillattr, 7);
    EXPECT_EQ(colorok, 1);
    EXPECT_EQ(scrndirty, 0);
    EXPECT_EQ(cursdepth, 0);
    EXPECT_EQ(scrnbytes, 4000);
}

// What a program starts with, before any reset: read as the test program
// starts, as every test begins from scrnreset.
const uint16_t startbytes = scrnbytes;

// scrnbytes is initialised from a constant, so it already has its value when startbytes copies it
// during start-up.
TEST(ScreenStart, ImageSizeAsAProgramStarts)
{
    EXPECT_EQ(startbytes, 4000);
}

// In monochrome the ranges decide: negatives give 7, 16 to 0x7F give 0x70, 0x80 to 0x8F give 0x87
// and anything above gives 0xF0. Colour mode passes the value through as 16 bits, so -1 becomes
// 0xFFFF, until setcolor(0) brings the monochrome table into mode 3 too.
TEST_F(Screen, MonoAttrTable)
{
    struct {
        int16_t in;
        uint16_t out;
    } tab[] = {{0, 7},       {1, 7},       {2, 15},      {3, 7},       {7, 7},
               {8, 8},       {9, 15},      {15, 15},     {16, 0x70},   {0x1E, 0x70},
               {0x7F, 0x70}, {0x80, 0x87}, {0x8F, 0x87}, {0x90, 0xF0}, {0xFF, 0xF0},
               {-1, 7},      {-300, 7},    {0x100, 0xF0}};
    scrnstart(7);
    scrninit();
    for (auto& t : tab)
        EXPECT_EQ(monoattr(t.in), t.out) << "mode 7, " << t.in;

    scrnstart(3);
    scrninit();
    for (auto& t : tab)
        EXPECT_EQ(monoattr(t.in), uint16_t(t.in)) << "mode 3, " << t.in;
    EXPECT_EQ(setcolor(0), 0);
    EXPECT_EQ(colorok, 0);
    for (auto& t : tab)
        EXPECT_EQ(monoattr(t.in), t.out) << "mode 3 without colour, " << t.in;
}

// In mode 3 each byte above 7 loses 6 and the rest stay: 0x0C0D gives 0x0607, 0xFFFF gives 0xF9F9,
// 0x0800 gives 0x0200. Mode 7 passes shapes unchanged.
TEST_F(Screen, SetshapeAdjustsForColour)
{
    struct {
        uint8_t mode;
        uint16_t in, out;
    } tab[] = {{3, 0x0C0D, 0x0607}, {7, 0x0C0D, 0x0C0D}, {3, 0x0607, 0x0607},
               {7, 0x0607, 0x0607}, {3, 0xFFFF, 0xF9F9}, {7, 0xFFFF, 0xFFFF},
               {3, 0x0008, 0x0002}, {3, 0x0700, 0x0700}, {3, 0x0800, 0x0200}};
    for (auto& t : tab) {
        scrnstart(t.mode);
        scrninit();
        hw.log.clear();
        setshape(t.in);
        EXPECT_EQ(curshape, t.out) << t.in;
        EXPECT_EQ(fake::hwcalls(), std::vector{biosop(0x01, 0, 0, t.out, 0)}) << t.in;
    }
    // before initialisation there is no display memory: the colour rule
    scrnstart(7);
    setshape(0x0C0D);
    EXPECT_EQ(curshape, 0x0607);
    EXPECT_EQ(scrnbuf, nullptr);
}

TEST_F(Screen, DirectWritesDoNotNest)
{
    scrninit();
    scrndirect(0);
    EXPECT_EQ(scrnbuf, shadowbuf);
    EXPECT_EQ(savedbuf, nullptr);
    scrndirect(1);
    // A second switch to direct must not save again: savedbuf would then hold the display address
    // and the way back to the shadow would be lost.
    scrndirect(5);
    EXPECT_EQ(scrnbuf, vidmem);
    EXPECT_EQ(savedbuf, shadowbuf);
    scrndirect(0);
    EXPECT_EQ(scrnbuf, shadowbuf);
    EXPECT_EQ(savedbuf, nullptr);
    scrndirect(0);
    EXPECT_EQ(scrnbuf, shadowbuf);
}

// Before initialisation a clear goes through the BIOS alone, without allocating a shadow.
TEST_F(Screen, ClearBeforeInitAllocatesNothing)
{
    unsigned blocks = heapcount();
    hw.row = 4;
    hw.col = 4;
    pattern(hw.color);
    scrnclear();
    EXPECT_EQ(heapcount(), blocks);
    EXPECT_EQ(scrnbuf, nullptr);
    EXPECT_EQ(hw.row, 0);
    EXPECT_EQ(hw.col, 0);
    EXPECT_EQ(chr(hw.color, 12, 40), ' ');
    EXPECT_EQ(att(hw.color, 24, 79), 7);
    EXPECT_EQ(fake::hwcalls(), (std::vector{biosop(0x02), biosop(0x06, 0, 0x0700, 0, 0x184F), biosop(0x02)}));

    hw.log.clear();
    scrninit();
    EXPECT_NE(scrnbuf, nullptr);
    auto calls = fake::hwcalls();
    // The later scrninit must still do its own clear, exactly once, even though the screen was
    // blanked before.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), biosop(0x06, 0, 0x0700, 0, 0x184F)), 1);
}

TEST_F(Screen, ClearBlanksBufferAndDisplay)
{
    scrninit();
    pattern(shadowbuf);
    pattern(hw.color);
    scrnpos = 500;
    scrndirty = 1;
    scrncurs(3, 3);
    scrnclear();
    EXPECT_EQ(chr(shadowbuf, 5, 5), ' ');
    EXPECT_EQ(att(shadowbuf, 5, 5), 7);
    EXPECT_EQ(chr(hw.color, 5, 5), ' ');
    EXPECT_EQ(scrnpos, 0);
    EXPECT_EQ(scrndirty, 0);
    EXPECT_EQ(hw.row, 0);
    EXPECT_EQ(hw.col, 0);
    bufclear(nullptr);  // nothing to clear, nothing happens
}

TEST_F(Screen, CursorPositionSetsScrnpos)
{
    // Row 24 is 0x18 and column 70 is 0x46, which gives the 0x1846 expected in the call.
    scrncurs(24, 70);
    EXPECT_EQ(scrnpos, 24 * 160 + 140);
    EXPECT_EQ(hw.row, 24);
    EXPECT_EQ(hw.col, 70);
    EXPECT_EQ(fake::hwcalls(), std::vector{biosop(0x02, 0, 0, 0, 0x1846)});
    EXPECT_EQ(scrnbuf, nullptr);  // does not initialise
}

// Waiting for bit 3 to drop before waiting for it to rise makes vidoff act at the start of a
// retrace, not in the tail of one already running.
TEST_F(Screen, SignalBracketOnColour)
{
    scrninit();
    hw.modebyte = 0x2D;
    hw.log.clear();
    vidoff();
    auto log = hw.log;
    ASSERT_GE(log.size(), 3u);
    // the status register is read until the retrace bit has gone and come
    // back, then the video is switched off
    size_t i = 0;
    while (i < log.size() && log[i].kind == 'I' && (log[i].v & 8))
        EXPECT_EQ(log[i++].port, 0x3DA);
    ASSERT_LT(i + 1, log.size());
    while (i < log.size() && log[i].kind == 'I' && !(log[i].v & 8))
        EXPECT_EQ(log[i++].port, 0x3DA);
    ASSERT_LT(i + 1, log.size());
    EXPECT_EQ(log[i], fake::inop(0x3DA, log[i].v));
    EXPECT_TRUE(log[i].v & 8);
    // The switch-off must follow the first read that shows the retrace, with no other access
    // between or after.
    EXPECT_EQ(log[i + 1], fake::outop(0x3D8, 0x25));
    EXPECT_EQ(log.size(), i + 2);

    hw.log.clear();
    // The signal comes back with the mode byte the fake BIOS holds, not with a fixed value.
    vidon();
    EXPECT_EQ(hw.log, std::vector{fake::outop(0x3D8, 0x2D)});
}

TEST_F(Screen, SignalOnAsTheFirstCallFindsTheColourPort)
{
    hw.modebyte = 0x2D;
    // crtport is 0 until initialisation, so vidon has to set it up first; only the last log entry
    // is compared because those calls come before it.
    vidon();
    ASSERT_FALSE(hw.log.empty());
    EXPECT_EQ(hw.log.back(), fake::outop(0x3D8, 0x2D));
}

TEST_F(Screen, SignalBracketOnMonoTouchesNoPort)
{
    scrnstart(7);
    vidoff();
    vidon();
    EXPECT_TRUE(fake::portlog().empty());
}

}  // namespace
