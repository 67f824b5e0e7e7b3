// The merge on buffers: lines, header bytes, bytes of any length, and the
// three macro files as the driver hands them over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "merge.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes b(const std::string& s) { return bytes(s.begin(), s.end()); }

TEST(LineMerge, ChangesOfDifferentLinesBothMadeOneLineConflicts)
{
    const std::string o = "a\r\nb\r\nc\r\nd\r\n";
    const struct {
        std::string a, b, want;
        int n;
    } cases[] = {
        {"A\r\nb\r\nc\r\nd\r\n", "a\r\nb\r\nc\r\nD\r\n", "A\r\nb\r\nc\r\nD\r\n", 0},
        {"A\r\nb\r\nc\r\nd\r\n", "a\r\nB\r\nc\r\nd\r\n", "A\r\nB\r\nc\r\nd\r\n", 0},  // adjacent lines
        {"A\r\nb\r\nc\r\nd\r\n", "A\r\nb\r\nc\r\nd\r\n", "A\r\nb\r\nc\r\nd\r\n", 0},  // the same change
        {"a\r\nb\r\nc\r\nd\r\n", "a\r\nc\r\nd\r\n", "a\r\nc\r\nd\r\n", 0},              // theirs only
        {"X\r\nb\r\nc\r\nd\r\n", "Y\r\nb\r\nc\r\nd\r\n",
         "<<<<<<< ours\r\nX\r\n=======\r\nY\r\n>>>>>>> theirs\r\nb\r\nc\r\nd\r\n", 1},
        {"X\r\nb\r\nc\r\nY\r\n", "Z\r\nb\r\nc\r\nW\r\n",
         "<<<<<<< ours\r\nX\r\n=======\r\nZ\r\n>>>>>>> theirs\r\nb\r\nc\r\n"
         "<<<<<<< ours\r\nY\r\n=======\r\nW\r\n>>>>>>> theirs\r\n",
         2},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(linemerge(o, c.a, c.b, {}, out), c.n) << c.a << c.b;
        EXPECT_EQ(out, c.want) << c.a << c.b;
    }
}

TEST(ByteMerge, EachSidesChangeAndTheClashes)
{
    bytes out;
    EXPECT_EQ(bytemerge(b("abcd"), b("Xbcd"), b("abcY"), 4, out), std::vector<uint32_t>{});
    EXPECT_EQ(out, b("XbcY"));
    EXPECT_EQ(bytemerge(b("abcd"), b("XbZd"), b("YbZd"), 4, out), std::vector<uint32_t>{0});
    EXPECT_EQ(out, b("XbZd"));  // ours at a clash
}

// Bytes of any length: where they touch no byte in common, both changes.
TEST(SpanMerge, BothChangesWhereTheyDoNotTouch)
{
    const struct {
        std::string a, b, want;
        int r;
    } cases[] = {
        {"Xbcdefgh", "Xbcdefgh", "Xbcdefgh", 1},
        {"abcdefYh", "Xbcdefgh", "XbcdefYh", 1},
        {"abcdefgh", "abcdefghij", "abcdefghij", 1},
        {"abXXXcdefgh", "abcdefh", "abXXXcdefh", 1},
        {"Xbcdefgh", "Zbcdefgh", "", 0},
    };
    for (const auto& c : cases) {
        bytes out;
        EXPECT_EQ(spanmerge(b("abcdefgh"), b(c.a), b(c.b), out), c.r) << c.a << " " << c.b;
        if (c.r > 0) {
            EXPECT_EQ(out, b(c.want)) << c.a << " " << c.b;
        }
    }
}

std::string head(char first = ' ')
{
    std::string h(100, ' ');
    h[0] = first;
    h[modebyte] = 1;
    return h;
}

TEST(MacMerge, TheStatusAndItsBuffer)
{
    mergeresult r;
    EXPECT_EQ(macmerge(b(head() + "one\rtwo\r"), b(head('A') + "one\rtwo\r"), b(head() + "one\rTWO\r"), {}, r),
              mergeclean);
    EXPECT_EQ(r.mac, b(head('A') + "one\rTWO\r"));
    EXPECT_EQ(macmerge(b(head() + "one\r"), b(head() + "ONE\r"), b(head() + "One\r"), {}, r), mergeconflict);
    EXPECT_EQ(r.keys, 1);
    EXPECT_NE(r.text.find("<<<<<<< ours\r\nONE{CR}\r\n=======\r\nOne{CR}\r\n>>>>>>> theirs\r\n"), std::string::npos)
        << r.text;
    EXPECT_TRUE(r.mac.empty());
    EXPECT_EQ(macmerge(b("one\ntwo\n"), b("1\ntwo\n"), b("one\n2\n"), {}, r), mergenotmac);
    // a raw "{" before an Enter: merged as bytes
    EXPECT_EQ(macmerge(b(head() + "{\rab"), b(head() + "{\rXb"), b(head() + "{\rZb"), {}, r), mergebytes);
}

}  // namespace
