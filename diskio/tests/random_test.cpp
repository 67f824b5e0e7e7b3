// Record access and the file length, on the host and on the fake.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "diskio.h"
#include "fake.h"
#include "hostandfake.h"
#include "rt.h"

using namespace tolvenka;

namespace {

class Records : public kit::hostandfake {};

TEST_P(Records, ReadEveryRecordThenTheEnd)
{
    std::string data;
    for (int i = 0; i < 40; i++)
        data += char('A' + i % 26);
    put("exact.dat", data);
    fcb* f = blckopen("exact.dat", 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(blckflen(f), 40u);
    char b[8];
    for (uint32_t n = 0; n < 5; n++) {
        EXPECT_EQ(randomread(f, b, 8, n), 8) << n;
        EXPECT_EQ(std::string(b, 8), data.substr(n * 8, 8));
        EXPECT_EQ(get32(f->d.randrec), n);  // left as given
        EXPECT_EQ(get16(f->d.recsize), 8);
    }
    EXPECT_EQ(randomread(f, b, 8, 5), -1);
    EXPECT_EQ(randomread(f, b, 8, 500), -1);
    blckclose(f);
    xfree(f);
}

TEST_P(Records, PartialLastRecordIsMinusOneAndZeroPadded)
{
    put("odd.dat", "0123456789");
    fcb* f = blckopen("odd.dat", 0);
    ASSERT_NE(f, nullptr);
    char b[4];
    std::memset(b, 'x', 4);
    EXPECT_EQ(randomread(f, b, 4, 2), -1);
    EXPECT_EQ(std::string(b, 4), std::string("89\0\0", 4));
    blckclose(f);
    xfree(f);
}

TEST_P(Records, WritePastTheEndLengthens)
{
    put("grow.dat", "abcd");
    fcb* f = blckopen("grow.dat", 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(randomwrit(f, "WXYZ", 4, 3), 4);
    EXPECT_EQ(get32(f->d.randrec), 3u);
    EXPECT_EQ(blckflen(f), 16u);
    EXPECT_EQ(randomwrit(f, "ab", 2, 0), 2);
    EXPECT_EQ(blckflen(f), 16u);
    char b[4];
    EXPECT_EQ(randomread(f, b, 4, 3), 4);
    EXPECT_EQ(std::string(b, 4), "WXYZ");
    EXPECT_EQ(blckclose(f), 0);
    xfree(f);
    EXPECT_EQ(get("grow.dat"), std::string("abcd", 4) + std::string(8, '\0') + "WXYZ");
}

TEST_P(Records, LargeRecordsUseThreeBytes)
{
    // 64-byte stretches 'a' to 'f'
    std::string data;
    for (char c = 'a'; c <= 'f'; c++)
        data += std::string(64, c);
    put("big.dat", data);
    fcb* f = blckopen("big.dat", 0);
    ASSERT_NE(f, nullptr);
    struct {
        uint16_t recsize;
        uint32_t rec;
        char first;  // the first byte read, or 0: none, -1
    } cases[] = {
        // the top byte does not count for records of 64 bytes and more
        {128, 0x7F000002, 'e'},
        {64, 0x01000002, 'c'},
        // it does below 64
        {63, 0x01000000, 0},
        {32, 0x01000000, 0},
        {32, 2, 'b'},
    };
    for (const auto& c : cases) {
        char b[128] = {};
        EXPECT_EQ(randomread(f, b, c.recsize, c.rec), c.first ? c.recsize : -1) << c.recsize << " " << c.rec;
        if (c.first) {
            EXPECT_EQ(b[0], c.first) << c.recsize << " " << c.rec;
        }
        EXPECT_EQ(get32(f->d.randrec), c.rec);
    }
    // a block transfer past the end leaves all three bytes as they were
    char b[64];
    EXPECT_EQ(blckread(f, b, 64, 1, 0x0001FFFF), 0);
    EXPECT_EQ(get32(f->d.randrec), 0x0001FFFFu);
    blckclose(f);
    xfree(f);
}

// blckclose closes the file the block holds, and only while it holds it:
// a block whose platform bytes were changed, or a stale copy whose handle a
// later open of the same file took again, is refused and leaves that later
// file open.  A copy of an open block is that open file.
TEST_P(Records, CloseTakesOnlyTheFileTheBlockHolds)
{
    put("a.dat", "aaaa");
    struct {
        const char* what;
        int byte;    // the platform byte changed in the copy, or -1
        bool stale;  // the copy's file closed and opened again first
        int16_t res;
    } cases[] = {
        {"a copy of the open block", -1, false, 0},
        {"a stale copy", -1, true, -1},
        {"tag changed", 0, false, -1},  {"byte 1 changed", 1, false, -1},
        {"slot changed", 2, false, -1}, {"slot's high byte changed", 3, false, -1},
        {"check changed", 4, false, -1}, {"check's top byte changed", 7, false, -1},
    };
    for (const auto& c : cases) {
        fcb* f = blckopen("a.dat", 0);
        ASSERT_NE(f, nullptr) << c.what;
        fcb copy = *f;
        if (c.byte >= 0)
            copy.d.resv[c.byte] ^= 0x01;
        if (c.stale) {
            ASSERT_EQ(blckclose(f), 0) << c.what;
            xfree(f);
            f = blckopen("a.dat", 0);
            ASSERT_NE(f, nullptr) << c.what;
        }
        EXPECT_EQ(blckclose(&copy), c.res) << c.what;
        char b[4] = {};
        if (c.res != 0) {
            // the file the copy stood for is still open, and closes once
            EXPECT_EQ(randomread(f, b, 4, 0), 4) << c.what;
            EXPECT_EQ(std::string(b, 4), "aaaa") << c.what;
            EXPECT_EQ(blckclose(f), 0) << c.what;
        }
        EXPECT_EQ(blckclose(f), -1) << c.what;
        xfree(f);
    }
    EXPECT_EQ(get("a.dat"), "aaaa");
}

KIT_HOSTANDFAKE(Records);

TEST(RecordsFake, FullDiskIsMinusOne)
{
    for (long room : {3L, 0L}) {
        fake::reset();
        fcb* f = blckcreat("w.dat", 0, 1, 0);
        ASSERT_NE(f, nullptr);
        fake::diskfull(room);
        EXPECT_EQ(randomwrit(f, "abcdef", 6, 0), -1) << room;
        EXPECT_EQ(randomwrit(f, "abcdef", 6, 0), -1) << room << ", again";
        EXPECT_EQ(blckwrit(f, "abcdef", 1, 6, 0), -1) << room;
        EXPECT_EQ(blckflen(f), uint32_t(room)) << room;  // what the disk took, no more
        fake::diskfull(-1);
        EXPECT_EQ(randomwrit(f, "abcdef", 6, 0), 6);
        blckclose(f);
        xfree(f);
    }
}

TEST(RecordsFatal, NullFcb)
{
    static char b[4];
    kit::expectdeaths({
        {[] { randomread(nullptr, b, 4, 0); }, "\nABORT:- randomread: fcb = 0\n"},
        {[] { randomwrit(nullptr, b, 4, 0); }, "\nABORT:- randomwrit: fcb = 0\n"},
        {[] { blckflen(nullptr); }, "\nABORT:- blckflen: fcb=0\n"},
    });
}

}  // namespace
