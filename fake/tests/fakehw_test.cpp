#include <gtest/gtest.h>

#include <cstring>

#include "fake.h"

using fake::hw;

namespace {

uint8_t& cell(int row, int col) { return fake::hwimage()[row * 160 + col * 2]; }

TEST(fakehw, startsinanymode)
{
    for (uint8_t m : {2, 3, 7}) {
        fake::reset();
        fake::hwreset(m);
        EXPECT_EQ(fake::vgetmode(), m);
        EXPECT_EQ(fake::hwimage(), m == 7 ? hw.mono : hw.color);
        EXPECT_EQ(fake::vidmem(monoseg), hw.mono);
        EXPECT_EQ(fake::vidmem(colorseg), hw.color);
        uint8_t dh = 1, dl = 1;
        EXPECT_EQ(fake::vgetcurs(0, &dh, &dl), m == 7 ? 0x0B0C : 0x0607);
        EXPECT_EQ(dh, 0);
        EXPECT_EQ(fake::peek(0x40, 0x65), m == 2 ? 0x2D : 0x29);
        EXPECT_EQ(hw.mono[0], ' ');
        EXPECT_EQ(hw.color[3999], 7);
    }
}

TEST(fakehw, recordsbioscallsandports)
{
    fake::reset();
    fake::vsetcurs(0, 3, 4);
    fake::vsetshape(0, 0x01, 0x02, 0);
    fake::vscroll(0, 0x70, 1, 2, 3, 4);
    fake::outp(0x61, 0xB7);
    fake::spin(5);
    EXPECT_EQ(fake::inp(0x61), 0xB7);
    fake::vsetmode(7);
    std::vector<fake::hwop> want = {fake::biosop(0x02, 0, 0, 0, 0x0304), fake::biosop(0x01, 0, 0, 0x0102, 0),
                                    fake::biosop(0x06, 0, 0x7000, 0x0102, 0x0304), fake::outop(0x61, 0xB7),
                                    fake::spinop(5), fake::inop(0x61, 0xB7), fake::biosop(0x00, 7)};
    EXPECT_EQ(hw.log, want);
    EXPECT_EQ(fake::portlog(), (std::vector{fake::outop(0x61, 0xB7), fake::inop(0x61, 0xB7)}));
    EXPECT_EQ(fake::bioslog().size(), 4u);
    EXPECT_EQ(hw.mode, 7);
}

TEST(fakehw, statustogglesandisleftoutofcalls)
{
    fake::reset();
    uint8_t a = fake::inp(0x3DA), b = fake::inp(0x3DA), c = fake::inp(0x3BA);
    EXPECT_NE(a & 8, b & 8);
    EXPECT_NE(b & 8, c & 8);
    EXPECT_EQ(hw.log.size(), 3u);
    EXPECT_TRUE(fake::hwcalls().empty());
}

TEST(fakehw, scrollswindow)
{
    fake::reset();
    for (int r = 0; r < 25; r++)
        for (int c = 0; c < 80; c++)
            cell(r, c) = uint8_t('A' + r);
    fake::vscroll(2, 0x1F, 5, 10, 9, 20);
    EXPECT_EQ(cell(5, 10), 'A' + 7);
    EXPECT_EQ(cell(7, 20), 'A' + 9);
    EXPECT_EQ(cell(8, 15), ' ');
    EXPECT_EQ(fake::hwimage()[9 * 160 + 15 * 2 + 1], 0x1F);
    EXPECT_EQ(cell(5, 9), 'A' + 5);
    EXPECT_EQ(cell(5, 21), 'A' + 5);
    EXPECT_EQ(cell(10, 10), 'A' + 10);
    // a window past the screen is cut to it; more rows than it has blanks it
    fake::vscroll(30, 7, 20, 70, 200, 200);
    EXPECT_EQ(cell(24, 79), ' ');
    EXPECT_EQ(cell(19, 79), 'A' + 19);
    EXPECT_EQ(cell(20, 69), 'A' + 20);
    fake::vsetmode(0x83);  // bit 7: memory kept
    EXPECT_EQ(cell(10, 10), 'A' + 10);
    fake::vsetmode(3);
    EXPECT_EQ(cell(10, 10), ' ');
}

}  // namespace
