/*
 * Checks that the fake hardware keeps one ordered log of BIOS calls, port accesses and delays, and
 * that filtered views pick out parts of it. Each test starts with a reset, because the log and
 * port values are shared state.
 */
#include <gtest/gtest.h>

#include "fake.h"

using namespace tolvenka;

using fake::hw;

namespace {

TEST(FakeHw, RecordsBiosCallsAndPorts)
{
    fake::reset();
    fake::vsetcurs(0, 3, 4);
    fake::vsetshape(0, 0x01, 0x02, 0);
    fake::vscroll(0, 0x70, 1, 2, 3, 4);
    fake::outp(0x61, 0xB7);
    fake::spin(5);
    EXPECT_EQ(fake::inp(0x61), 0xB7);
    fake::vsetmode(7);
    // Paired byte arguments are packed with the first one high, so 3 and 4 become 0x0304.
    std::vector<fake::hwop> want = {fake::biosop(0x02, 0, 0, 0, 0x0304), fake::biosop(0x01, 0, 0, 0x0102, 0),
                                    fake::biosop(0x06, 0, 0x7000, 0x0102, 0x0304), fake::outop(0x61, 0xB7),
                                    fake::spinop(5), fake::inop(0x61, 0xB7), fake::biosop(0x00, 7)};
    EXPECT_EQ(hw.log, want);
    EXPECT_EQ(fake::portlog(), (std::vector{fake::outop(0x61, 0xB7), fake::inop(0x61, 0xB7)}));
    EXPECT_EQ(fake::bioslog().size(), 4u);
    EXPECT_EQ(hw.mode, 7);

    // a reset forgets what the ports were given
    fake::reset();
    EXPECT_EQ(fake::inp(0x61), 0);

    // the mode-control register is the one of the adapter in use
    fake::outp(0x3D8, 0x25);
    EXPECT_EQ(hw.modectl, 0x25);
    fake::outp(0x3B8, 0x08);
    fake::outp(0x61, 0x03);
    // With the colour adapter's 0x3D8 in use, writes to 0x3B8 and 0x61 leave modectl alone.
    EXPECT_EQ(hw.modectl, 0x25);
}

TEST(FakeHw, StatusTogglesAndIsLeftOutOfCalls)
{
    fake::reset();
    uint8_t a = fake::inp(0x3DA), b = fake::inp(0x3DA), c = fake::inp(0x3BA);
    // Bit 3 flips from one read to the next, and both status ports share the toggle.
    EXPECT_NE(a & 8, b & 8);
    EXPECT_NE(b & 8, c & 8);
    EXPECT_EQ(hw.log.size(), 3u);
    EXPECT_TRUE(fake::hwcalls().empty());
}

}  // namespace
