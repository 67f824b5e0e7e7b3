/*
 * Checks the speaker calls by comparing the fake platform's whole log with the expected port
 * writes, reads and spins, so a missing, extra or reordered step fails.
 */
#include "scrnfix.h"

using namespace tolvenka;

using fake::hw;
using fake::inop;
using fake::outop;
using fake::spinop;

namespace {

std::vector<fake::hwop> tone(uint16_t divisor, uint16_t count, uint8_t p61)
{
    return {outop(0x43, 0xB6),          outop(0x42, uint8_t(divisor)), outop(0x42, uint8_t(divisor >> 8)),
            inop(0x61, p61),            outop(0x61, uint8_t(p61 | 3)), spinop(count),
            outop(0x61, p61)};
}

TEST_F(Screen, ToneSequence)
{
    // Bits 0 and 1 start clear, partly set or both set: from 01h the tone writes 03h, then must
    // put back 01h, not clear both bits.
    for (uint8_t p61 : {0x00, 0xB4, 0x01, 0x03, 0xFE}) {
        fake::hwreset();
        hw.ports[0x61] = p61;
        spkrtone(0x1234, 777);
        EXPECT_EQ(hw.log, tone(0x1234, 777, p61)) << int(p61);
        EXPECT_EQ(hw.ports[0x61], p61);  // exactly the value read
    }
}

TEST_F(Screen, ToneWithoutCountdown)
{
    hw.ports[0x61] = 0x30;
    spkrtone(1000, 0);
    EXPECT_EQ(hw.log, tone(1000, 0, 0x30));
}

TEST_F(Screen, ErrtoneIsHighThenLow)
{
    hw.ports[0x61] = 0x4C;
    errtone();
    // The timer divides its clock by this number, so 2411 sounds higher than 3011.
    auto want = tone(2411, 5000, 0x4C);
    auto low = tone(3011, 5000, 0x4C);
    want.insert(want.end(), low.begin(), low.end());
    EXPECT_EQ(hw.log, want);
    EXPECT_EQ(scrnbuf, nullptr);  // the speaker needs no screen
}

}  // namespace
