// The merge driver on random edits of random macro files: edits of
// different typed lines (and of the header) merge into exactly both
// edits, no other byte changed; edits of one line conflict, ours kept,
// unless the layout's lines part them: then both are merged.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "combined.h"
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
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--clear"}, "tolvenka-merge: --clear goes with --pending\nTry 'tolvenka-merge --help'.\n"},
        {{"--pending", "x"}, "tolvenka-merge: --pending takes no operand\nTry 'tolvenka-merge --help'.\n"},
        {{"o", "a", "b", "p", "base"}, "tolvenka-merge: the three labels go together\nTry 'tolvenka-merge --help'.\n"},
        {{"o", "a", "b", "p", "base", "ours"}, "tolvenka-merge: the three labels go together\nTry 'tolvenka-merge --help'.\n"},
        {{"--pending"}, "tolvenka-merge: .: not in a git work tree\n"},  // a scratch folder in /tmp
        {{"o", "a", "b", "p", "1", "2", "3", "4"}, "tolvenka-merge: extra operand '4'\nTry 'tolvenka-merge --help'.\n"},
        {{"--finish", "gone.asc", "x.mac"}, "tolvenka-merge: gone.asc: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        r = kit::run(d.path, c.args, {.prog = "tolvenka-merge"});
        EXPECT_EQ(r.status, 2) << c.args[0];
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace

namespace {

// A raw "{" before an Enter: a text form that does not bring the bytes back,
// so the sides' bytes are merged, each byte changed by one side taken.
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
        {head + "{\raXcdefgh}", head + "{\rabYdefgh}", head + "{\raXYdefgh}", 0},  // side by side
        {head + "{\rabcXdefgh}", head + "{\rabcYdefgh}", head + "{\rabcXdefgh}", 1},  // two inserts at one place
        {head + "{\rXbcdefgh}", head + "{\rbcdefgh}", head + "{\rXbcdefgh}", 1},  // one changed, one deleted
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
        // one line both changed: git's markers in ours, and the conflict's status
        {"1\n2\n", "one\n2\n", "uno\n2\n", "<<<<<<< ours\none\n=======\nuno\n>>>>>>> theirs\n2\n", 1, false},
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
    // no git to run: said, ours kept
    spit(d / "a.mac", cases[0].a);
    auto r = kit::run(d.path, {"o.mac", "a.mac", "b.mac", "x.mac"}, {.env = {"PATH=/nonexistent"}, .prog = "tolvenka-merge"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_EQ(slurp(d / "a.mac"), cases[0].a);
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

namespace {

std::string macof(const std::string& head, const std::string& keys)
{
    std::string h(100, ' ');
    h.replace(0, head.size(), head);
    h[61] = 1;
    return h + keys;
}

// Both set header byte 5 alike and edit different lines: one change of the
// header, both of the keys, no conflict.
TEST(MergeProgram, TheSameHeaderChangeOnBothSidesMerges)
{
    scratch d;
    spit(d / "o.mac", macof("Memo", "one\rtwo\rthree\r"));
    spit(d / "a.mac", macof("Memo X", "ONE\rtwo\rthree\r"));
    spit(d / "b.mac", macof("Memo X", "one\rtwo\rTHREE\r"));
    auto r = kit::run(d.path, {"o.mac", "a.mac", "b.mac", "x.mac"}, {.prog = "tolvenka-merge"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(slurp(d / "a.mac"), macof("Memo X", "ONE\rtwo\rTHREE\r"));
}

// A merge of bytes past the 65,535 a macro file holds: a conflict that
// gives the size, ours kept.
TEST(MergeProgram, AResultPastTheLimitIsAConflict)
{
    const std::string body(40000, 'k'), more(30000, 'm');
    const std::string o = macof("", "{\r" + body);  // a raw "{": merged as bytes
    scratch d;
    spit(d / "o.mac", o);
    spit(d / "a.mac", macof("", "{\r" + more + body));
    spit(d / "b.mac", o + more);
    auto r = kit::run(d.path, {"o.mac", "a.mac", "b.mac", "x.mac"}, {.prog = "tolvenka-merge"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tolvenka-merge: x.mac: the merged macro file would be 100,102 bytes, past the 65,535 a macro "
                     "file holds: the file is left as ours\n");
    EXPECT_EQ(slurp(d / "a.mac"), macof("", "{\r" + more + body));
}

// Operands after "--", one beginning with "-"; the labels git gives.
TEST(MergeProgram, OperandsAfterDashesAndTheLabels)
{
    scratch d;
    spit(d / "-o.mac", macof("", "one\r"));
    spit(d / "-a.mac", macof("", "ONE\r"));
    spit(d / "-b.mac", macof("", "One\r"));
    auto r = kit::run(d.path, {"--", "-o.mac", "-a.mac", "-b.mac", "-x.mac", "merged common ancestors", "HEAD", "topic"},
                      {.prog = "tolvenka-merge"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("tolvenka-merge --finish -- '-x.merge.asc' '-x.mac'"), std::string::npos) << r.err;
    EXPECT_NE(slurp(d / "-x.merge.asc").find("<<<<<<< HEAD\r\nONE{CR}\r\n=======\r\nOne{CR}\r\n>>>>>>> topic\r\n"),
              std::string::npos);
    // a git before 2.44 leaves the placeholders: the names git set, else ours and theirs
    std::remove((d / "-x.merge.asc").c_str());
    r = kit::run(d.path, {"--", "-o.mac", "-a.mac", "-b.mac", "-x.mac", "%S", "%X", "%Y"},
                 {.env = {"GITHEAD_0000000000000000000000000000000000000000=", "GITHEAD_0123456789abcdef0123456789abcdef01234567=f"},
                  .prog = "tolvenka-merge"});  // one set empty is no name
    EXPECT_NE(slurp(d / "-x.merge.asc").find("<<<<<<< ours\r\nONE{CR}\r\n=======\r\nOne{CR}\r\n>>>>>>> f\r\n"),
              std::string::npos);
}

// Out of memory is said, with the failure status, and ours kept: the table
// of common lines of 2,000 lines each takes 8 MB.
TEST(MergeProgram, OutOfMemoryIsSaid)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory takes more address space than any bound";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer's shadow memory takes more address space than any bound";
#endif
#endif
    auto lines = [](const std::string& l) {
        std::string r;
        for (int i = 0; i < 2000; i++)
            r += l;
        return r;
    };
    scratch d;
    spit(d / "o.mac", macof("", lines("a\r")));
    spit(d / "a.mac", macof("", lines("b\r")));
    spit(d / "b.mac", macof("", lines("a\r") + "c\r"));
    auto r = kit::run(d.path, {"o.mac", "a.mac", "b.mac", "x.mac"}, {.prog = "tolvenka-merge", .mem = 4 << 20});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tolvenka-merge: out of memory\n");
    EXPECT_TRUE(slurp(d / "a.mac") == macof("", lines("b\r")));
}

}  // namespace

namespace {

// The command printed names the files from the folder git was run in.
TEST(MergeProgram, TheFinishCommandFromGitsFolder)
{
    scratch d;
    std::filesystem::create_directories(d / "a/c");
    spit(d / "o.mac", macof("", "one\r"));
    const struct {
        std::string prefix, path, want;
    } cases[] = {
        {"a/b/", "a/c/x.mac", "edit it, then finish the merge with:\n  tolvenka-merge --finish -- '../c/x.merge.asc' '../c/x.mac'\n"},
        {"a/b/", "x.mac", "--finish -- '../../x.merge.asc' '../../x.mac'\n"},
        {"a/c/", "a/c/x.mac", "--finish -- 'x.merge.asc' 'x.mac'\n"},
        {"", "a/c/x.mac", "--finish -- 'a/c/x.merge.asc' 'a/c/x.mac'\n"},
    };
    for (const auto& c : cases) {
        spit(d / "a.mac", macof("", "ONE\r"));
        spit(d / "b.mac", macof("", "One\r"));
        auto r = kit::run(d.path, {"o.mac", "a.mac", "b.mac", c.path},
                          {.env = {"GIT_PREFIX=" + c.prefix}, .prog = "tolvenka-merge"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.want), std::string::npos) << c.prefix << " " << c.path << ": " << r.err;
        std::filesystem::remove(d / (c.path.substr(0, c.path.size() - 4) + ".merge.asc"));
    }
}

// What cannot be written is said: a conflict text past the file-size
// limit (none left), ours read-only, a merge past what tolvenka A writes.
TEST(MergeProgram, WhatCannotBeWrittenIsSaid)
{
    scratch d;
    spit(d / "o.mac", macof("", "one\r"));
    spit(d / "a.mac", macof("", "ONE\r"));
    spit(d / "b.mac", macof("", "One\r"));
    auto r = kit::run(d.path, {"o.mac", "a.mac", "b.mac", "x.mac"}, {.fsize = 150, .prog = "tolvenka-merge"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tolvenka-merge: x.mac: 1 conflict in the keys; the file is left as ours (no text form written: "
                     "File too large)\n");
    EXPECT_EQ(kit::listing(d.path), (std::set<std::string>{"a.mac", "b.mac", "o.mac"}));
    spit(d / "b.mac", macof("", "one\rtwo\r"));
    ASSERT_EQ(chmod((d / "a.mac").c_str(), 0444), 0);
    r = kit::run(d.path, {"o.mac", "a.mac", "b.mac", "x.mac"}, {.prog = "tolvenka-merge"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.find("tolvenka-merge: a.mac: "), 0u) << r.err;
    EXPECT_EQ(slurp(d / "a.mac"), macof("", "ONE\r"));
    ASSERT_EQ(chmod((d / "a.mac").c_str(), 0644), 0);
    const std::string many(6000, 'k');
    spit(d / "o.mac", macof("", "one\r"));
    spit(d / "a.mac", macof("", many + "\rone\r"));
    spit(d / "b.mac", macof("", "one\r" + many + "\r"));
    r = kit::run(d.path, {"o.mac", "a.mac", "b.mac", "x.mac"}, {.prog = "tolvenka-merge"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tolvenka-merge: x.mac: the merged macro: its macro passes 10,000 bytes (asciitomac convert "
                     "error 1)\n");
}

// --finish checks TEXT against FILE as the merge left it: a header byte
// that differs is told on standard output.  Outside a repository the file
// is written, and git add's failure said.
TEST(MergeProgram, FinishChecksAgainstOurs)
{
    scratch d;
    spit(d / "x.mac", macof("Memo", "one\r"));
    spit(d / "x.merge.asc", "Memo  X" + std::string(54, ' ') + "{AUTOCR}\r\n" + std::string(38, ' ') + "\r\none{CR}\r\n");
    auto r = kit::run(d.path, {"--finish", "x.merge.asc", "x.mac"}, {.prog = "tolvenka-merge"});
    EXPECT_NE(r.out.find("x.merge.asc:1:7: warning: header byte 6"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(r.err.ends_with("\ntolvenka-merge: x.mac: written, but git add failed: the merge is not marked resolved\n"))
        << r.err;  // after git's own reason
    EXPECT_EQ(slurp(d / "x.mac"), macof("Memo  X", "one\r"));
}

// The findings name TEXT as a message names a file: its control bytes shown.
TEST(MergeProgram, FinishNamesTextShown)
{
    scratch d;
    spit(d / "x.mac", macof("", "one\r"));
    spit(d / "c\x01.asc", std::string(61, ' ') + "{AUTOCR}\r\n" + std::string(38, ' ') + "\r\n<<<<<<< ours\r\n");
    auto r = kit::run(d.path, {"--finish", "c\x01.asc", "x.mac"}, {.prog = "tolvenka-merge"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("c^A.asc:3:1: error: a line of git's conflict markers"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(".asc: 1 error left; not written to x.mac\n"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(d / "x.mac"), macof("", "one\r"));
}

}  // namespace
