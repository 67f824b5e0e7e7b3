// The merge driver on random edits of random macro files: edits of
// different typed lines (and of the header) merge into exactly both
// edits, no other byte changed; edits of one line conflict, ours kept,
// unless the layout's lines part them: then both are merged.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "runbin.h"

namespace {

using kit::scratch;
using kit::slurp;
using kit::spit;

using lines = std::vector<std::string>;

std::string join(const std::string& head, const lines& keys)
{
    std::string m = head;
    for (const std::string& l : keys)
        m += l + "\r";
    return m;
}

// Line o with the one-key edits of both a and b, where they are apart; empty where they touch.
std::string combined(const std::string& o, const std::string& a, const std::string& b)
{
    // the part [from, to) of o that x replaces
    auto part = [&o](const std::string& x) {
        size_t p = 0, q = 0;
        while (p < o.size() && p < x.size() && o[p] == x[p])
            p++;
        while (q < o.size() - p && q < x.size() - p && o[o.size() - 1 - q] == x[x.size() - 1 - q])
            q++;
        return std::pair{p, o.size() - q};
    };
    auto [fa, ta] = part(a);
    auto [fb, tb] = part(b);
    if (ta >= fb && tb >= fa)
        return {};
    const bool afirst = ta < fb;
    const std::string& x = afirst ? a : b;  // the earlier edit
    const std::string& y = afirst ? b : a;
    const size_t fy = afirst ? fb : fa;
    // y's edit and all after it, with x's edit before it
    return x.substr(0, fy + (x.size() - o.size())) + y.substr(fy);
}

// One key of line l typed, taken or replaced.
void edit(std::mt19937& rng, std::string& l)
{
    const char k = char("abcdefghij ,.XYZ\x1b\x82"[rng() % 18]);
    const size_t at = rng() % l.size();
    switch (rng() % 3) {
    case 0: l.insert(at, 1, k); break;
    case 1: l.erase(at, 1); break;
    default: l[at] = k == l[at] ? 'q' : k;
    }
}

TEST(MergeProgram, DifferentLinesMergeSameLinesConflict)
{
    std::mt19937 rng(27);
    scratch d;
    int merged = 0, conflicts = 0;
    for (int round = 0; round < 120; round++) {
        std::string head(100, ' ');
        head[61] = 1;
        for (size_t i = 0; i < 20; i++)
            head[i] = char('A' + rng() % 26);
        lines o(8 + rng() % 8);
        for (std::string& l : o) {
            l.resize(20 + rng() % 50);
            for (char& c : l)
                c = char("abcdefghijklmnop  "[rng() % 18]);
        }
        lines a = o, b = o;
        std::string ha = head, hb = head;
        const size_t la = rng() % o.size(), lb = rng() % o.size();
        edit(rng, a[la]);
        edit(rng, b[lb]);
        if (round % 3 == 0)
            ha[rng() % 20] = 'z';  // a header byte too
        spit(d / "o.mac", join(head, o));
        spit(d / "a.mac", join(ha, a));
        spit(d / "b.mac", join(hb, b));
        auto r = kit::run(d.path, {"o.mac", "a.mac", "b.mac", "x.mac"}, {.prog = "tolvenka-merge"});
        if (la != lb) {
            lines both = a;
            both[lb] = b[lb];
            EXPECT_EQ(r.status, 0) << "round " << round << ": " << r.err;
            EXPECT_EQ(slurp(d / "a.mac"), join(ha, both)) << "round " << round;
            merged++;
        } else if (a[la] != b[lb] && r.status == 0) {
            // the layout broke the typed line between the two edits: both are merged
            lines both = a;
            both[la] = combined(o[la], a[la], b[lb]);
            EXPECT_NE(both[la], "") << "round " << round;
            EXPECT_EQ(slurp(d / "a.mac"), join(ha, both)) << "round " << round;
            merged++;
        } else if (a[la] != b[lb]) {
            EXPECT_EQ(r.status, 1) << "round " << round;
            EXPECT_EQ(slurp(d / "a.mac"), join(ha, a)) << "round " << round;
            EXPECT_NE(r.err.find("x.merge.asc"), std::string::npos) << r.err;
            EXPECT_NE(slurp(d / "x.merge.asc").find("<<<<<<< ours\r\n"), std::string::npos);
            std::remove((d / "x.merge.asc").c_str());
            conflicts++;
        }
    }
    EXPECT_GT(merged, 80);
    EXPECT_GT(conflicts, 3);
    EXPECT_EQ(kit::listing(d.path), (std::set<std::string>{"a.mac", "b.mac", "o.mac"}));
}

// Usage: three or four files, or --finish with two.
TEST(MergeProgram, Usage)
{
    scratch d;
    auto r = kit::run(d.path, {"a", "b"}, {.prog = "tolvenka-merge"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tolvenka-merge: takes BASE OURS THEIRS and PATH\nTry 'tolvenka-merge --help'.\n");
    r = kit::run(d.path, {"--finish", "a"}, {.prog = "tolvenka-merge"});
    EXPECT_EQ(r.status, 2);
    r = kit::run(d.path, {"o", "a", "b"}, {.prog = "tolvenka-merge"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tolvenka-merge: o: No such file or directory\n");
}

}  // namespace

namespace {

// A raw "{" before an Enter: a text form that does not bring the bytes back,
// so the sides' bytes are merged where they touch no byte in common.
TEST(MergeProgram, BytesMergeWhereTheyDoNotTouch)
{
    std::string head(100, ' ');
    head[61] = 1;
    const std::string o = head + "{\rabcdefgh}";
    const struct {
        std::string a, b, want;
        int status;
    } cases[] = {
        {head + "{\rXbcdefgh}", head + "{\rXbcdefgh}", head + "{\rXbcdefgh}", 0},  // the same change
        {head + "{\rabcdefYh}", head + "{\rXbcdefgh}", head + "{\rXbcdefYh}", 0},  // theirs the earlier
        {head + "{\rXbcdefgh}", head + "{\rabcdefYh}", head + "{\rXbcdefYh}", 0},
        {head + "{\rXbcdefgh}", head + "{\rZbcdefgh}", head + "{\rXbcdefgh}", 1},  // the same byte
        {head + "{\raXcdefgh}", head + "{\rabYdefgh}", head + "{\raXcdefgh}", 1},  // side by side
    };
    scratch d;
    for (const auto& c : cases) {
        spit(d / "o.mac", o);
        spit(d / "a.mac", c.a);
        spit(d / "b.mac", c.b);
        auto r = kit::run(d.path, {"o.mac", "a.mac", "b.mac", "x.mac"}, {.prog = "tolvenka-merge"});
        EXPECT_EQ(r.status, c.status) << c.a << " " << c.b << ": " << r.err;
        EXPECT_EQ(slurp(d / "a.mac"), c.want) << c.a << " " << c.b;
    }
    EXPECT_EQ(kit::listing(d.path), (std::set<std::string>{"a.mac", "b.mac", "o.mac"}));
}

}  // namespace

namespace {

// Lines of every key different: merged by lines up to the table's bound,
// past it ours kept (one line more of the base crosses it).
TEST(MergeProgram, TooDifferentToMergeByLines)
{
    std::string head(100, ' ');
    head[61] = 1;
    auto enters = [&](char k, size_t n) {
        std::string m = head;
        for (size_t i = 0; i < n; i++)
            m += std::string{k, '\r'};
        return m;
    };
    const std::string a = enters('b', 2047);
    const struct {
        size_t n;
        int status;
        std::string want, err;
    } cases[] = {
        {4095, 0, a + "c\r", ""},
        {4096, 1, a, "tolvenka-merge: x.mac: the three differ too much to be merged by lines: the file is left as ours\n"},
    };
    scratch d;
    for (const auto& c : cases) {
        spit(d / "o.mac", enters('a', c.n));
        spit(d / "a.mac", a);
        spit(d / "b.mac", enters('a', c.n) + "c\r");
        auto r = kit::run(d.path, {"o.mac", "a.mac", "b.mac", "x.mac"}, {.prog = "tolvenka-merge"});
        EXPECT_EQ(r.status, c.status) << c.n;
        EXPECT_EQ(r.err, c.err) << c.n;
        EXPECT_EQ(slurp(d / "a.mac"), c.want) << c.n;
    }
}

}  // namespace

namespace {

// Files that are no macro files get git's own text merge, in place; one it
// cannot merge at all is said so.
TEST(MergeProgram, NoMacroFilesGetGitsMerge)
{
    if (kit::popenread("git --version 2>/dev/null").empty())
        GTEST_SKIP() << "no git";
    const std::string said = "git merge-file could not merge it";
    const struct {
        std::string o, a, b, want;
        int status;
        bool says;
    } cases[] = {
        {"1\n2\n3\n4\n", "one\n2\n3\n4\n", "1\n2\n3\nfour\n", "one\n2\n3\nfour\n", 0, false},
        {std::string("a\0b\n", 4), std::string("a\0c\n", 4), std::string("a\0d\n", 4), std::string("a\0c\n", 4), 1, true},
    };
    scratch d;
    for (const auto& c : cases) {
        spit(d / "o.mac", c.o);
        spit(d / "a.mac", c.a);
        spit(d / "b.mac", c.b);
        auto r = kit::run(d.path, {"o.mac", "a.mac", "b.mac", "x.mac"}, {.prog = "tolvenka-merge"});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.find(said) != std::string::npos, c.says) << r.err;
        EXPECT_EQ(slurp(d / "a.mac"), c.want);
    }
}

}  // namespace

namespace {

// Added on both sides (an empty base): every header byte where the sides
// differ is a conflict, the first as much as any.
TEST(MergeProgram, AddedOnBothSidesHeaderBytesClash)
{
    auto mac = [](const std::string& first) {
        std::string h(100, ' ');
        h.replace(0, first.size(), first);
        h[61] = 1;
        return h + "keys\r";
    };
    const struct {
        std::string a, b, bytes;
    } cases[] = {
        {"A", "B", "header byte 0 changed"},
        {"BA", "CD", "header bytes 0,1 changed"},
    };
    scratch d;
    for (const auto& c : cases) {
        spit(d / "o.mac", "");
        spit(d / "a.mac", mac(c.a));
        spit(d / "b.mac", mac(c.b));
        auto r = kit::run(d.path, {"o.mac", "a.mac", "b.mac", "x.mac"}, {.prog = "tolvenka-merge"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.find("tolvenka-merge: x.mac: " + c.bytes + " on both sides"), 0u) << r.err;
        EXPECT_EQ(slurp(d / "a.mac"), mac(c.a));
        std::remove((d / "x.merge.asc").c_str());
    }
}

}  // namespace
