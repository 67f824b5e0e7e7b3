// The PC display model as both back ends give it through the interface:
// the same calls, the same answers, on the host (without a terminal, where
// it draws nothing) and on the fake.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "childrun.h"
#include "fake.h"
#include "host.h"

using namespace tolvenka;

namespace {

// Runs the model through its services and answers what did not hold, one
// line each (empty: all held).
std::string exercise(const platform* p)
{
    std::string bad;
    auto check = [&](bool ok, const char* what) {
        if (!ok)
            bad += std::string(what) + "\n";
    };
    uint8_t dh = 9, dl = 9;

    // start: mode 3, colour memory blank, the BIOS's mode-control value
    check(p->vgetmode() == 3, "start mode");
    check(p->peek(0x40, 0x65) == 0x29, "start mode byte");
    check(p->peek(0x40, 0x66) == 0, "other BIOS bytes");
    check(p->vgetcurs(0, &dh, &dl) == 0x0607 && dh == 0 && dl == 0, "start cursor");
    uint8_t* color = p->vidmem(colorseg);
    uint8_t* mono = p->vidmem(monoseg);
    check(color != mono, "two images");
    check(color[0] == ' ' && color[1] == 7 && color[3998] == ' ' && color[3999] == 7, "blank colour");
    check(mono[0] == ' ' && mono[3999] == 7, "blank mono");

    // cursor of page 0; another page is not kept
    p->vsetcurs(0, 12, 34);
    p->vsetshape(0, 0x01, 0x02, 0);
    check(p->vgetcurs(0, &dh, &dl) == 0x0102 && dh == 12 && dl == 34, "cursor set");
    p->vsetcurs(0x0100, 1, 1);
    check(p->vgetcurs(0, &dh, &dl) == 0x0102 && dh == 12 && dl == 34, "page 1 ignored");
    check(p->vgetcurs(0x0100, &dh, &dl) == 0x0102 && dh == 0 && dl == 0, "page 1 reads 0");

    // scroll up a window, leaving blanks of BH; cells outside stay
    auto cell = [&](int r, int c) { return color[r * 160 + c * 2]; };
    for (int r = 0; r < 25; r++)
        for (int c = 0; c < 80; c++)
            color[r * 160 + c * 2] = uint8_t('A' + r);
    p->vscroll(2, 0x1F, 5, 10, 9, 20);
    check(cell(5, 10) == 'A' + 7 && cell(7, 20) == 'A' + 9, "rows moved up");
    check(cell(8, 15) == ' ' && color[9 * 160 + 15 * 2 + 1] == 0x1F, "blank rows in BH");
    check(cell(5, 9) == 'A' + 5 && cell(5, 21) == 'A' + 5 && cell(10, 10) == 'A' + 10, "outside kept");
    // a window past the screen is cut to it; more rows than it has blanks it
    p->vscroll(30, 7, 20, 70, 200, 200);
    check(cell(24, 79) == ' ' && cell(20, 70) == ' ', "cut window blanked");
    check(cell(19, 79) == 'A' + 19 && cell(20, 69) == 'A' + 20, "outside the cut window kept");
    // AL = 0 blanks; an empty window changes nothing
    p->vscroll(0, 0x70, 0, 0, 0, 3);
    check(cell(0, 3) == ' ' && color[7] == 0x70 && cell(0, 4) == 'A', "AL 0 blanks");
    p->vscroll(1, 7, 6, 0, 5, 79);
    check(cell(6, 0) == 'A' + 6, "empty window");

    // the status register's retrace and enable bits flip on every read
    uint8_t a = p->inp(0x3DA), b = p->inp(0x3DA), c = p->inp(0x3BA);
    check((a ^ b) == 0x09 && (b ^ c) == 0x09, "status flips");
    p->outp(0x3DA, 0xFF);
    check((p->inp(0x3DA) ^ c) == 0x09, "status not written");
    // other ports read back what was written; the mode byte stays the BIOS's
    p->outp(0x3D8, 0x25);
    check(p->inp(0x3D8) == 0x25 && p->peek(0x40, 0x65) == 0x29, "mode-control register");
    p->outp(0x3D8, 0x29);

    // mode set: bit 7 keeps memory; mode 7 on the monochrome image
    p->vsetmode(0x83);
    check(p->vgetmode() == 3 && cell(10, 10) == 'A' + 10, "memory kept");
    check(p->vgetcurs(0, &dh, &dl) == 0x0607 && dh == 0 && dl == 0, "cursor home");
    p->vsetmode(3);
    check(cell(10, 10) == ' ', "memory blanked");
    mono[0] = 'm';
    p->vsetmode(7);
    check(p->vgetmode() == 7 && p->peek(0x40, 0x65) == 0x29 && mono[0] == ' ', "mode 7");
    check(p->vgetcurs(0, &dh, &dl) == 0x0B0C, "mode 7 shape");
    p->vscroll(0, 0x70, 0, 0, 24, 79);
    check(mono[1] == 0x70 && color[1] == 7, "mode 7 scrolls mono");
    p->vsetmode(2);
    check(p->vgetmode() == 2 && p->peek(0x40, 0x65) == 0x2D, "mode 2");
    p->vsetmode(6);
    check(p->peek(0x40, 0x65) == 0x1E, "mode 6");
    return bad;
}

TEST(Display, Fake)
{
    fake::reset();
    EXPECT_EQ(exercise(fakeplat()), "");
}

TEST(Display, HostWithoutTerminal)
{
    kit::childres r = kit::inchild([] {
        std::string bad = exercise(hostplat());
        std::fputs(bad.c_str(), stderr);
        return bad.empty() ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");  // nothing drawn
}

}  // namespace
