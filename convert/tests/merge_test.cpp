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
        {"a\r\nB\r\nc\r\nD\r\n", "a\r\nb\r\nC\r\nd\r\n", "a\r\nB\r\nC\r\nD\r\n", 0},  // between two of ours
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

// Markers on lines of their own, a side's last line without a line end
// too; the base shown for diff3, the lines both sides share taken out of
// the conflict for zdiff3; the labels given.
TEST(LineMerge, ConflictStylesAndLabels)
{
    const std::string o = "a\r\nb\r\nc";
    const std::string a = "a\r\nX\r\nc\r\nd", b = "a\r\nY\r\nc\r\ne";
    const struct {
        mergestyle style;
        std::string want;
    } cases[] = {
        {stylemerge, "a\r\n<<<<<<< main\r\nX\r\nc\r\nd\r\n=======\r\nY\r\nc\r\ne\r\n>>>>>>> topic\r\n"},
        {stylediff3, "a\r\n<<<<<<< main\r\nX\r\nc\r\nd\r\n||||||| o?\r\nb\r\nc\r\n=======\r\nY\r\nc\r\ne\r\n"
                     ">>>>>>> topic\r\n"},
        {stylezdiff3, "a\r\n<<<<<<< main\r\nX\r\nc\r\nd\r\n||||||| o?\r\nb\r\nc\r\n=======\r\nY\r\nc\r\ne\r\n"
                      ">>>>>>> topic\r\n"},
    };
    for (const auto& c : cases) {
        std::string out;
        mergeopts how{.style = c.style, .ours = "main", .base = "o\x1b", .theirs = "topic"};
        EXPECT_EQ(linemerge(o, a, b, how, out), 1);
        EXPECT_EQ(out, c.want) << int(c.style);
    }
    // zdiff3: the lines both begin and end with stand outside the markers
    std::string out;
    EXPECT_EQ(linemerge("a\r\n", "p\r\nX\r\nq\r\n", "p\r\nY\r\nq\r\n", {.style = stylezdiff3}, out), 1);
    EXPECT_EQ(out, "p\r\n<<<<<<< ours\r\nX\r\n||||||| base\r\na\r\n=======\r\nY\r\n>>>>>>> theirs\r\nq\r\n");
    out.clear();
    EXPECT_EQ(linemerge("a\r\n", "p\r\nX\r\nq\r\nr\r\n", "p\r\nY\r\nq\r\nr\r\n", {.style = stylezdiff3}, out), 1);
    EXPECT_EQ(out, "p\r\n<<<<<<< ours\r\nX\r\n||||||| base\r\na\r\n=======\r\nY\r\n>>>>>>> theirs\r\nq\r\nr\r\n");
    // all of a shorter side is what both begin with: nothing of it at the end again
    out.clear();
    EXPECT_EQ(linemerge("a\r\n", "p\r\n", "p\r\np\r\n", {.style = stylezdiff3}, out), 1);
    EXPECT_EQ(out, "p\r\n<<<<<<< ours\r\n||||||| base\r\na\r\n=======\r\np\r\n>>>>>>> theirs\r\n");
    // a label's control bytes are not the marker line's: shown as "?"
    out.clear();
    EXPECT_EQ(linemerge("a\r\n", "X\r\n", "Y\r\n", {.ours = "my branch\x1f", .theirs = "x\ny"}, out), 1);
    EXPECT_EQ(out, "<<<<<<< my branch?\r\nX\r\n=======\r\nY\r\n>>>>>>> x?y\r\n");
}

// The base's common end is the sides' own: one side's last line taken,
// the line before it kept, its first changed.
TEST(LineMerge, ALastLineTakenWhereTheLineBeforeRepeats)
{
    std::string out;
    EXPECT_EQ(linemerge("z\r\na\r\nb\r\n", "y\r\na\r\n", "z\r\na\r\nb\r\n", {}, out), 0);
    EXPECT_EQ(out, "y\r\na\r\n");
    bytes m;
    EXPECT_EQ(spanmerge(b("zab"), b("ya"), b("zab"), m), 1);
    EXPECT_EQ(m, b("ya"));
}

// A line of one typed line never pairs with a like line of another (" {CR}" ends many): theirs'
// "a {CR}" and "cx", " {CR}" are changes of two typed lines, so ours taken at the first keeps the
// typed line between and theirs' change of the last.
TEST(LineMerge, LinesPairWithinTheirTypedLines)
{
    std::string out;
    EXPECT_EQ(linemerge("a\r\n {CR}\r\nb{CR}\r\nc {CR}\r\n", "A\r\n {CR}\r\nb{CR}\r\nc {CR}\r\n",
                        "a {CR}\r\nb{CR}\r\ncx\r\n {CR}\r\n", {}, out),
              1);
    EXPECT_EQ(out, "<<<<<<< ours\r\nA\r\n {CR}\r\n=======\r\na {CR}\r\n>>>>>>> theirs\r\nb{CR}\r\ncx\r\n {CR}\r\n");
    // a clean merge of the two changes of theirs with none of ours: theirs
    out.clear();
    EXPECT_EQ(linemerge("a\r\n {CR}\r\nb{CR}\r\nc {CR}\r\n", "a\r\n {CR}\r\nb{CR}\r\nc {CR}\r\n",
                        "a {CR}\r\nb{CR}\r\ncx\r\n {CR}\r\n", {}, out),
              0);
    EXPECT_EQ(out, "a {CR}\r\nb{CR}\r\ncx\r\n {CR}\r\n");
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

// Too long to compare byte by byte (a side's changes far apart): each
// side's change as one span, both made where they do not touch.
TEST(SpanMerge, FarApartInALongFile)
{
    const std::string o(20000, 'k');
    std::string x = o, y = o, both, c = o;
    x[200] = 'A';
    x[19000] = 'A';  // one span from 200 to 19000
    y[100] = 'B';
    both = x;
    both[100] = 'B';
    c[5000] = 'C';  // inside x's span
    bytes out;
    EXPECT_EQ(spanmerge(b(o), b(x), b(y), out), 1);
    EXPECT_TRUE(out == b(both));
    EXPECT_EQ(spanmerge(b(o), b(y), b(x), out), 1);
    EXPECT_TRUE(out == b(both));
    EXPECT_EQ(spanmerge(b(o), b(x), b(c), out), -1);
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
    EXPECT_FALSE(r.mixed);  // a header no side changed, as it is
    EXPECT_FALSE(r.text.starts_with("<<<<<<<")) << r.text;
    EXPECT_TRUE(r.mac.empty());
    EXPECT_EQ(macmerge(b("one\ntwo\n"), b("1\ntwo\n"), b("one\n2\n"), {}, r), mergenotmac);
    // a raw "{" before an Enter: merged as bytes
    EXPECT_EQ(macmerge(b(head() + "{\rab"), b(head() + "{\rXb"), b(head() + "{\rZb"), {}, r), mergebytes);
}

// A header clash: each side's own header between the markers, so either
// taken is that side's header, no mix of the two.
TEST(MacMerge, AHeaderClashShowsEachSidesHeader)
{
    mergeresult r;
    std::string o = head(), x = head(), y = head();
    o.replace(0, 14, "Invoice letter");
    x.replace(0, 14, "Invoice LETTER");
    y.replace(0, 14, "Invoice memo  ");
    ASSERT_EQ(macmerge(b(o), b(x + "k\r"), b(y + "k\r"), {}, r), mergeconflict);
    EXPECT_EQ(r.clash, (std::vector<uint32_t>{8, 10, 11, 12, 13}));
    EXPECT_TRUE(r.text.starts_with("<<<<<<< ours\r\nInvoice LETTER ")) << r.text;
    EXPECT_NE(r.text.find("=======\r\nInvoice memo   "), std::string::npos) << r.text;
    EXPECT_TRUE(r.text.ends_with(">>>>>>> theirs\r\nk{CR}\r\n")) << r.text;
}

// Bytes 98 and 99 each set to a backslash by one side: merged, the header's
// last line would end in a continuation mark.  A clean merge writes the
// bytes; a conflict in the keys shows each side's header.
TEST(MacMerge, AHeaderThatWouldNotReadBackIsShownFromEachSide)
{
    std::string x = head(), y = head();
    x[98] = '\\';
    y[99] = '\\';
    mergeresult r;
    ASSERT_EQ(macmerge(b(head() + "k\r"), b(x + "k\r"), b(y + "k\r"), {}, r), mergeclean);
    std::string both = x;
    both[99] = '\\';
    EXPECT_EQ(r.mac, b(both + "k\r"));
    ASSERT_EQ(macmerge(b(head() + "k\r"), b(x + "x\r"), b(y + "y\r"), {}, r), mergeconflict);
    EXPECT_TRUE(r.mixed);
    EXPECT_TRUE(r.clash.empty());
    EXPECT_TRUE(r.text.starts_with("<<<<<<< ours\r\n")) << r.text;
}

}  // namespace
