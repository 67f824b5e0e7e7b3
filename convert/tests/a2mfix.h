// Running asciitomac the way the driver does: the text in a heap block that
// the converter replaces, the output in a buffer with a guard region after
// the capacity, standard output captured for the notices.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "convert.h"
#include "fake.h"
#include "rt.h"
#include "testkit.h"

using namespace tolvenka;

namespace a2m {

using bytes = std::vector<uint8_t>;

constexpr uint8_t guardbyte = 0xA5;
constexpr size_t guardlen = 64;

struct result {
    int16_t r;
    bytes out;           // the first r bytes of the output (empty when r < 0)
    std::string notes;   // what went to standard output
    unsigned tones;      // error signals given (two tones each)
};

inline bytes b(const std::string& s) { return bytes(s.begin(), s.end()); }

// Error signals in the fake's port log: each one is two countdowns of 5000.
inline unsigned errtones()
{
    unsigned n = 0;
    for (const fake::hwop& o : fake::hw.log)
        if (o == fake::spinop(5000))
            n++;
    return n / 2;
}

// Converts text with capacity cap.  Checks that the caller's block is
// released and replaced by a heap block (unless the text was refused), that
// nothing was stored beyond cap and that no heap block is lost.
inline result run(const bytes& text, uint16_t cap = 10000)
{
    fake::hwreset();
    unsigned before = heapcount();
    auto* t = static_cast<uint8_t*>(xalloc(uint16_t(text.size())));
    if (!text.empty())
        std::memcpy(t, text.data(), text.size());
    uint8_t* old = t;
    bytes buf(size_t(cap) + guardlen, guardbyte);

    int16_t r = 0;
    std::string notes = kit::captured(1, [&] { r = asciitomac(&t, buf.data(), uint16_t(text.size()), cap); });

    if (r == toolarge) {
        EXPECT_EQ(t, old);
        EXPECT_TRUE(heapowns(t));
        EXPECT_TRUE(std::equal(text.begin(), text.end(), t)) << "refused text changed";
    } else {
        // the expanded copy replaces the caller's block; a text without tabs keeps its own
        EXPECT_TRUE(heapowns(t)) << "no block handed back";
        if (t != old) {
            EXPECT_FALSE(heapowns(old)) << "caller's block not released";
        }
        EXPECT_EQ(t == old, std::find(text.begin(), text.end(), '\t') == text.end());
    }
    xfree(t);
    EXPECT_EQ(heapcount(), before);
    for (size_t i = cap; i < buf.size(); i++)
        if (buf[i] != guardbyte) {
            ADD_FAILURE() << "stored at " << i << " beyond cap " << cap;
            break;
        }
    result res{r, {}, notes, errtones()};
    if (r >= 0) {
        EXPECT_LE(r, cap);
        res.out.assign(buf.begin(), buf.begin() + r);
    } else if (r != toolarge) {
        EXPECT_EQ(r, -1);
    }
    return res;
}

// The output bytes, or a marker for a failed conversion.
inline bytes conv(const bytes& text, uint16_t cap = 10000)
{
    result res = run(text, cap);
    if (res.r == -1)
        return b("<-1>");
    if (res.r == toolarge)
        return b("<toolarge>");
    return res.out;
}

class fixture : public testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        convreset();
    }
    void TearDown() override { SetUp(); }
};

}  // namespace a2m
