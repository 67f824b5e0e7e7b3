/*
 * Checks the tab expansion behind three entry points that must agree: detab, which hands back a
 * new heap block, detablen, which only measures, and detabcopy, which fills a caller's buffer;
 * detabwide gets a test of its own. The expansion reads the stops and the Ctrl-Z rule from the
 * globals tabwidth and keepctlz, so a test sets them before the call and the fixture puts the
 * defaults back. Small texts go through one helper that cross-checks the three; texts near 65,535
 * bytes call them directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "convert.h"
#include "rt.h"
#include "tabexpand.h"

using namespace tolvenka;

namespace {

using bytes = std::vector<uint8_t>;

bytes b(const std::string& s) { return bytes(s.begin(), s.end()); }
std::string sp(size_t n) { return std::string(n, ' '); }

// Resets on both sides of a test, since tabwidth and keepctlz are globals that would otherwise
// carry a changed width into whatever runs next.
class Detab : public testing::Test {
protected:
    void SetUp() override { convreset(); }
    void TearDown() override { SetUp(); }
};

// The expansion as detab gives it, after checking that detablen and
// detabcopy agree with it and that the input is neither changed nor
// released.
bytes expanded(const bytes& in)
{
    auto* t = static_cast<uint8_t*>(xalloc(uint16_t(in.size())));
    if (!in.empty())
        std::memcpy(t, in.data(), in.size());
    const auto n = uint16_t(in.size());
    unsigned blocks = heapcount();

    // Goes in as the input length and comes back as the length of the expansion, so n keeps the
    // original for the later calls.
    uint16_t count = n;
    uint8_t* e = detab(t, &count);
    EXPECT_NE(e, nullptr);
    if (!e) {
        xfree(t);
        return {};
    }
    EXPECT_TRUE(heapowns(e));
    EXPECT_TRUE(heapowns(t));
    // The input block was allocated before blocks was read, so the one block more is the
    // expansion, which the caller must free.
    EXPECT_EQ(heapcount(), blocks + 1);
    EXPECT_TRUE(std::equal(in.begin(), in.end(), t));
    bytes got(e, e + count);
    xfree(e);

    EXPECT_EQ(detablen(t, n), count);
    // Eight marked bytes past the expansion show a store that runs over even though the capacity
    // would permit it.
    bytes dst(size_t(count) + 8, 0xA5);
    EXPECT_EQ(detabcopy(t, n, dst.data(), uint16_t(count + 8)), count);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), dst.begin()));
    for (size_t i = count; i < dst.size(); i++)
        EXPECT_EQ(dst[i], 0xA5) << "written past the expansion at " << i;
    xfree(t);
    return got;
}

struct tabcase {
    const char* what;
    std::string in, out;
    uint16_t width = 8, keep = 0;
};

TEST_F(Detab, Expansions)
{
    // A tab fills up to the next multiple of the width: after ten digits the column is 10, so at
    // width 8 it gives 6 spaces to reach 16. CR and LF each set the column back to 0.
    const tabcase cases[] = {
        {"empty", "", ""},
        {"only ctrl-z", "\x1A\x1A\x1A", ""},
        {"trailing ctrl-z", "ab\x1A\x1A", "ab"},
        {"inner ctrl-z stays", "a\x1A" "b\x1A", "a\x1A" "b"},
        {"tab at start", "\t", sp(8)},
        {"letter tab letter", "a\tb", "a" + sp(7) + "b"},
        {"tab on a stop", "abcdefgh\t", "abcdefgh" + sp(8)},
        {"seven then tab", "abcdefg\tx", "abcdefg x"},
        {"two tabs", "\t\t", sp(16)},
        {"column after crlf", "abc\r\n\tx", "abc\r\n" + sp(8) + "x"},
        {"column after lone cr", "abcde\r\tx", "abcde\r" + sp(8) + "x"},
        {"column after lone lf", "abcde\nab\tx", "abcde\nab" + sp(6) + "x"},
        {"control bytes take a column", "\b\x01\x7F\t", "\b\x01\x7F" + sp(5)},
        {"column goes on past a stop", "0123456789\t|", "0123456789" + sp(6) + "|"},
        {"after a tab the column is 0", "ab\tc\td", "ab" + sp(6) + "c" + sp(7) + "d"},
        {"nul is an ordinary byte", std::string("a\0\t", 3), std::string("a\0", 2) + sp(6)},
        {"ctrl-z kept", "ab\x1A\x1A", "ab\x1A\x1A", 8, 1},
        {"ctrl-z kept, takes a column", "\x1A\t\x1A", "\x1A" + sp(7) + "\x1A", 8, 1},
        {"width 4", "a\tbcde\t", "a" + sp(3) + "bcde" + sp(4), 4},
        {"width 1", "ab\t\tc", "ab  c", 1},
        {"width 3 after cr", "ab\rc\t", "ab\rc  ", 3},
        {"wide stops", "x\t", "x" + sp(99), 100},
    };
    for (const tabcase& c : cases) {
        tabwidth = c.width;
        keepctlz = c.keep;
        EXPECT_EQ(expanded(b(c.in)), b(c.out)) << c.what;
    }
}

TEST_F(Detab, EmptyTextGivesValidEmptyBlock)
{
    auto* t = static_cast<uint8_t*>(xalloc(0));
    uint16_t count = 0;
    uint8_t* e = detab(t, &count);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(heapowns(e));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(detablen(t, 0), 0);
    xfree(e);
    xfree(t);
}

TEST_F(Detab, CopyTooSmallWritesNothingAndAnswersInputCount)
{
    // the input count, trailing ctrl-z included, comes back unchanged
    const bytes in = b("a\tb\x1A\x1A");  // expands to 9
    // 8 is one short of the 9 bytes needed; each of these capacities must answer 5, the input
    // count.
    for (uint16_t cap : {0, 1, 8}) {
        bytes dst(16, 0xA5);
        EXPECT_EQ(detabcopy(in.data(), uint16_t(in.size()), dst.data(), cap), in.size()) << cap;
        for (uint8_t c : dst)
            EXPECT_EQ(c, 0xA5);
    }
    bytes dst(9);
    EXPECT_EQ(detabcopy(in.data(), uint16_t(in.size()), dst.data(), 9), 9);
    EXPECT_EQ(dst, b("a       b"));
}

// Expansions past 65,535 bytes: refused, never wrapped to a short length.
TEST_F(Detab, ExpansionPastSixteenBitsIsRefused)
{
    struct {
        const char* what;
        bytes in;
        uint16_t width;
        uint32_t len;  // true expansion length
    } cases[] = {
        {"8192 tabs", bytes(8192, '\t'), 8, 65536},
        {"wraps to 8 in 16 bits", bytes(8193, '\t'), 8, 65544},
        {"letters then tabs", [] {
             bytes t(65000, 'a');
             t.insert(t.end(), 100, '\t');
             return t;
         }(), 8, 65000 + 800},
        {"wide stops, full-length text", bytes(65535, '\t'), 65535, 65535u * 65535u},
    };
    for (auto& c : cases) {
        tabwidth = c.width;
        const auto n = uint16_t(c.in.size());
        uint16_t count = n;
        unsigned blocks = heapcount();
        EXPECT_EQ(detab(c.in.data(), &count), nullptr) << c.what;
        EXPECT_EQ(count, n) << c.what;
        EXPECT_EQ(heapcount(), blocks) << c.what;
        // The same 0xFFFF is also the answer for an expansion of exactly 65,535 bytes, so detablen
        // alone can't tell a refusal from the longest text; detab's null can.
        EXPECT_EQ(detablen(c.in.data(), n), 0xFFFF) << c.what;
        bytes dst(16, 0xA5);
        EXPECT_EQ(detabcopy(c.in.data(), n, dst.data(), 0xFFFF), n) << c.what;
        for (uint8_t x : dst)
            EXPECT_EQ(x, 0xA5) << c.what;
    }
}

TEST_F(Detab, ExpansionOfExactlySixteenBitsIsTaken)
{
    // 8191 tabs (65528 spaces) and 7 letters: 65535
    bytes in(8191, '\t');
    in.insert(in.end(), 7, 'z');
    uint16_t count = uint16_t(in.size());
    uint8_t* e = detab(in.data(), &count);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(count, 0xFFFF);
    EXPECT_EQ(e[0], ' ');
    EXPECT_EQ(e[65527], ' ');
    EXPECT_EQ(e[65528], 'z');
    EXPECT_EQ(e[65534], 'z');
    xfree(e);
    EXPECT_EQ(detablen(in.data(), uint16_t(in.size())), 0xFFFF);
}

TEST_F(Detab, RandomTextsAgreeWithBytewiseRule)
{
    std::mt19937 rng(4711);
    const uint8_t alpha[] = {'\t', '\t', '\r', '\n', 'a', ' ', 0x1A, 0, 0xFF};
    for (int k = 0; k < 2000; k++) {
        // Widths run from 1 to 12, as 0 is fatal once a tab is met. With at most 79 bytes of input
        // the expansion stays below 1,000.
        tabwidth = uint16_t(1 + rng() % 12);
        keepctlz = uint16_t(rng() % 2);
        bytes in(rng() % 80);
        for (uint8_t& c : in)
            c = alpha[rng() % sizeof alpha];
        ASSERT_EQ(expanded(in), kit::tabexpand(in.data(), in.size(), tabwidth, keepctlz)) << "case " << k;
    }
}

TEST_F(Detab, WideExpansionListsItsOwnTabsOnly)
{
    const bytes in = b("a\tb\tc");
    // Five stale entries must be gone afterwards, not appended to.
    std::vector<tabspan> tabs(5);  // left from an earlier text
    std::vector<uint8_t> e = detabwide(in.data(), uint32_t(in.size()), &tabs);
    EXPECT_EQ(e, b("a       b       c"));
    ASSERT_EQ(tabs.size(), 2u);
    // from is the tab's index in the input, to the offset of its first space in the output: "a", 7
    // spaces and "b" take 0 to 8, so the second tab starts at 9.
    EXPECT_EQ(tabs[1].from, 3u);
    EXPECT_EQ(tabs[1].to, 9u);
    EXPECT_EQ(tabs[1].width, 7u);
}

TEST_F(Detab, ZeroTabWidthIsFatal)
{
    const bytes in = b("a\tb");
    // The statement runs in a child process, so the zero set there doesn't reach this one and has
    // to be set again below.
    EXPECT_EXIT(
        {
            tabwidth = 0;
            detablen(in.data(), uint16_t(in.size()));
        },
        testing::ExitedWithCode(255), "ABORT:- detab: tabwidth = 0");
    // no tab, no stop needed
    tabwidth = 0;
    // A length of 1 ends the text before its tab.
    EXPECT_EQ(detablen(in.data(), 1), 1);
}

}  // namespace
