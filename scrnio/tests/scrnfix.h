// Shared fixture of the screen tests: the fake platform in a chosen mode
// and the screen state as at program start.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <ostream>
#include <string>

#include "fake.h"
#include "rt.h"
#include "scrnio.h"

using namespace tolvenka;

namespace tolvenka::fake {
inline void PrintTo(const hwop& o, std::ostream* os)
{
    char b[64];
    if (o.kind == 'B')
        std::snprintf(b, sizeof b, "int10 AH=%02X AL=%02X BX=%04X CX=%04X DX=%04X", o.ah, o.al, o.bx, o.cx, o.dx);
    else if (o.kind == 'S')
        std::snprintf(b, sizeof b, "spin %u", o.cx);
    else
        std::snprintf(b, sizeof b, "%s %03Xh %02Xh", o.kind == 'I' ? "in" : "out", o.port, o.v);
    *os << b;
}
}  // namespace tolvenka::fake

inline void scrnstart(uint8_t mode = 3)
{
    fake::reset();
    fake::hwreset(mode);
    scrnreset();
}

struct Screen : testing::Test {
    void SetUp() override { scrnstart(); }
    void TearDown() override { scrnreset(); }
};

// character and attribute of a cell of an image
inline uint8_t chr(const uint8_t* img, int row, int col) { return img[row * 160 + col * 2]; }
inline uint8_t att(const uint8_t* img, int row, int col) { return img[row * 160 + col * 2 + 1]; }

// the characters of columns col .. col + n - 1 of a row
inline std::string text(const uint8_t* img, int row, int col, int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += char(chr(img, row, col + i));
    return s;
}

// Every cell a character of its own: 'A' + row, attribute 10h + column % 16.
inline void pattern(uint8_t* img)
{
    for (int r = 0; r < 25; r++)
        for (int c = 0; c < 80; c++) {
            img[r * 160 + c * 2] = uint8_t('A' + r);
            img[r * 160 + c * 2 + 1] = uint8_t(0x10 + c % 16);
        }
}
