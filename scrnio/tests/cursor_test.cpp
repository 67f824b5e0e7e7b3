/*
 * Exercises the cursor stack and the cursor calls against fake hardware, whose registers (hw) and
 * call log the tests read back. A push reads the BIOS cursor into the entry at cursdepth; a pop
 * takes the entry below it and sets position, shape and scrnpos again. Overflow and underflow end
 * the run, so those cases go through kit::expectdeaths with the expected message. There fatalhook
 * looks at the stack at the moment of the stop and reports through the exit status.
 */
#include <cstdlib>
#include <string>

#include "rt.h"
#include "scrnfix.h"
#include "testkit.h"

using namespace tolvenka;

using fake::hw;

namespace {

// Each entry gets its own values, so a pop in the wrong order shows. For i = 3 the cursor is row
// 4, column 30, shape 0x0307, and the pop must leave scrnpos at 4 * 160 + 30 * 2 = 700.
TEST_F(Screen, NinePushesAndPopsRestoreInReverse)
{
    scrnstart(7);  // no shape adjustment on the monochrome display
    scrninit();
    for (int i = 0; i < 9; i++) {
        hw.row = uint8_t(i + 1);
        hw.col = uint8_t(10 * i);
        hw.shape = uint16_t(i << 8 | (i + 4));
        curspush();
        EXPECT_EQ(cursdepth, i + 1);
    }
    for (int i = 8; i >= 0; i--) {
        curspop();
        EXPECT_EQ(cursdepth, i);
        EXPECT_EQ(hw.row, i + 1);
        EXPECT_EQ(hw.col, 10 * i);
        EXPECT_EQ(hw.shape, uint16_t(i << 8 | (i + 4)));
        EXPECT_EQ(curshape, hw.shape);
        EXPECT_EQ(scrnpos, (i + 1) * 160 + 20 * i);
    }
}

// The log pins the order: the push reads the cursor (03h), then the pop sets position (02h) before
// shape (01h).
TEST_F(Screen, StackDoesNotInitialise)
{
    curspush();
    curspop();
    EXPECT_EQ(scrnbuf, nullptr);
    EXPECT_EQ(fake::hwcalls(), (std::vector{fake::biosop(0x03), fake::biosop(0x02), fake::biosop(0x01, 0, 0, 0x0607)}));
}

TEST_F(Screen, CursreadReportsBiosCursor)
{
    hw.row = 12;
    hw.col = 34;
    hw.shape = 0x0B0C;
    // Starting values that differ from the cursor show that both outputs are really written.
    uint16_t row = 99, col = 99;
    EXPECT_EQ(cursread(0, &row, &col), 0x0B0C);
    EXPECT_EQ(row, 12);
    EXPECT_EQ(col, 34);
    EXPECT_EQ(fake::hwcalls(), std::vector{fake::biosop(0x03)});
}

// A push with cursdepth at d (a caller may set it): the stop's hook fails
// the child with status 3 if anything of the stack changed first.
int16_t pusheddepth;
void pushat(int16_t d)
{
    for (int i = 0; i < 10; i++)
        cursrows[i] = curscols[i] = cursshapes[i] = 0x5A5A;
    // The hook below captures nothing, so the depth to compare with has to sit in a namespace
    // variable.
    cursdepth = pusheddepth = d;
    fatalhook = [] {
        for (int i = 0; i < 10; i++)
            if (cursrows[i] != 0x5A5A || curscols[i] != 0x5A5A || cursshapes[i] != 0x5A5A)
                std::_Exit(3);
        if (cursdepth != pusheddepth)
            std::_Exit(3);
    };
    curspush();
}

// The tenth push stores its entry and then stops: a hook that takes the
// run back finds it on the stack (status 4 says so).
TEST_F(Screen, TenthPushStoresBeforeItStops)
{
    kit::expectdeaths({
        {[] {
             scrninit();
             // Depth 9 makes the next push the tenth: it fills index 9 and raises the depth to 10
             // before the stop.
             cursdepth = 9;
             hw.row = 12;
             hw.col = 34;
             fatalhook = [] {
                 if (cursdepth == 10 && cursrows[9] == 12 && curscols[9] == 34)
                     std::_Exit(4);
             };
             curspush();
         },
         "\nABORT:- bvidcurs: cursor stack >\n", 4},
    });
}

TEST_F(Screen, TenthPushAndPushOutOfRangeStop)
{
    const std::string full = "\nABORT:- bvidcurs: cursor stack >\n";
    kit::expectdeaths({
        {[] {
             for (int i = 0; i < 10; i++)
                 curspush();
         },
         full},
        {[] { pushat(10); }, full},
        {[] { pushat(11); }, full},
        {[] { pushat(-1); }, full},
        {[] { pushat(-32768); }, full},
        {[] { pushat(32767); }, full},
    });
}

// Nine is the deepest a push may leave the stack without stopping; the tenth slot is filled only
// by the push that stops.
TEST_F(Screen, NinthPushIsAllowed)
{
    for (int i = 0; i < 9; i++)
        curspush();
    EXPECT_EQ(cursdepth, 9);
}

TEST_F(Screen, PopOfEmptyOrOutOfRangeStackStops)
{
    // The sign of the error picks the message: zero or below reports "<", above ten reports ">".
    // Ten itself is a valid depth to pop from.
    auto popat = [](int16_t d) {
        cursdepth = d;
        curspop();
    };
    kit::expectdeaths({
        {[] { curspop(); }, "\nABORT:- bvidcurs: cursor stack <\n"},
        {[] { curspush(); curspop(); curspop(); }, "bvidcurs: cursor stack <"},
        {[=] { popat(-5); }, "\nABORT:- bvidcurs: cursor stack <\n"},
        {[=] { popat(11); }, "\nABORT:- bvidcurs: cursor stack >\n"},
        {[=] { popat(32767); }, "\nABORT:- bvidcurs: cursor stack >\n"},
    });
}

TEST_F(Screen, PopOfAFullStackTakesItsTenthEntry)
{
    scrninit();
    cursrows[9] = 7;
    curscols[9] = 8;
    cursshapes[9] = 0x0607;
    cursdepth = 10;  // as the tenth push leaves it before its stop
    curspop();
    EXPECT_EQ(cursdepth, 9);
    EXPECT_EQ(hw.row, 7);
    EXPECT_EQ(hw.col, 8);
    EXPECT_EQ(hw.shape, 0x0607);
}

TEST_F(Screen, PoppedShapeIsAdjustedOnColour)
{
    scrninit();
    // On colour a shape byte above 7 loses 6, so 0C becomes 06 and 0D becomes 07 when the pop sets
    // it.
    hw.shape = 0x0C0D;  // as a monochrome program might have left it
    curspush();
    setshape(0x0607);
    curspop();
    EXPECT_EQ(hw.shape, 0x0607);
    EXPECT_EQ(curshape, 0x0607);
}

TEST_F(Screen, PopReturnsToPushedPlace)
{
    scrninit();
    scrncurs(5, 6);
    curspush();
    scrncurs(20, 70);
    scrncurs(1, 1);
    curspop();
    EXPECT_EQ(hw.row, 5);
    EXPECT_EQ(hw.col, 6);
    EXPECT_EQ(scrnpos, 5 * 160 + 12);
}

}  // namespace
