#include <cctype>
#include <random>
#include <string>

#include "a2mfix.h"

using namespace tolvenka;

using namespace a2m;

namespace {

// 99 header characters: a token right after them stands at position 99, the
// first position of the key stream.
const std::string hdr(99, 'h');

// The output for a key-stream text, without the header characters.
bytes body(const std::string& keys, uint16_t cap = 10000)
{
    bytes out = conv(b(hdr + keys), cap);
    if (out.size() < hdr.size() || !std::equal(hdr.begin(), hdr.end(), out.begin()))
        return b("<header changed>");
    return bytes(out.begin() + long(hdr.size()), out.end());
}

bytes operator+(bytes a, int c)
{
    a.push_back(uint8_t(c));
    return a;
}

std::string notice(const std::string& name) { return "Key value not found for " + name + "\n"; }

using Asciitomac = fixture;

TEST_F(Asciitomac, EmptyAndCtrlZOnlyTextsGiveNothing)
{
    for (const std::string& t : {std::string(), std::string("\x1A"), std::string(500, '\x1A')}) {
        result res = run(b(t), 0);
        EXPECT_EQ(res.r, 0) << t.size();
        EXPECT_EQ(res.notes, "");
    }
}

struct keycase {
    std::string token;
    bytes want;
};

TEST_F(Asciitomac, KeyStreamTokens)
{
    const keycase cases[] = {
        // by name
        {"{CR}", {13}},
        {"{TAB}", {9}},
        {"{Esc}", {27}},
        {"{Ctrl--}", {31}},
        {"{Ctrl-A}", {1}},
        {"{LF}", {10}},
        {"{Ctrl-Z}", {26}},
        {"{f1}", {0, 59}},
        {"{Ctrl-<PgUp>}", {0, 132}},
        {"{E-26}", {0, 26}},
        {"{E-1}", {0, 1}},
        {"{Shift-Tab}", {0, 15}},
        {"{Alt-f7}", {0, 110}},
        {"{Alt-D}", {0, 32}},
        // numbers, decimal
        {"{065}", {65}},
        {"{65}", {65}},
        {"{ 65}", {65}},
        {"{\r\n 65}", {65}},     // white space as the reading skips it
        {"{1234}", {123}},       // three digits read, the 4 ignored
        {"{300}", {44}},
        {"{999}", {231}},
        {"{-1}", {255}},
        {"{-123}", {133}},       // the sign is not among the digits
        {"{+5}", {5}},
        {"{7x}", {7}},
        {"{000}", {0}},
        {"{0}", {0}},
        {"{0-error}", {0}},      // entry 0 is never found: read as the number 0
        {"{0X1B}", {0}},         // not the "0x" form: decimal 0, first character 0
        {"{0abc}", {0}},
        {"{128}", {128}},
        {"{255}", {255}},
        // numbers, hexadecimal
        {"{0x1B}", {27}},
        {"{0x1b}", {27}},
        {"{0xff}", {255}},
        {"{0xA}", {10}},
        {"{0x100}", {16}},       // two digits read
        {"{0x}", {0}},
        {"{0x0}", {0}},
        {"{0x00}", {0}},
        {"{0xg}", {0}},
        {"{0x 1B}", {27}},
    };
    // each at the end of the text and with more text after it
    const std::string tail(20, 't');
    for (const keycase& c : cases) {
        for (const std::string& after : {std::string(), tail}) {
            result res = run(b(hdr + c.token + after));
            bytes want = b(hdr);
            want.insert(want.end(), c.want.begin(), c.want.end());
            want.insert(want.end(), after.begin(), after.end());
            EXPECT_EQ(res.out, want) << c.token << after;
            EXPECT_EQ(res.notes, "") << c.token << after;
            EXPECT_EQ(res.tones, 0u) << c.token << after;
        }
    }
}

TEST_F(Asciitomac, UnresolvedTokensSoundNoticeAndCopy)
{
    const struct {
        std::string text, name;  // the text after the header; the name noticed
        std::string copy;        // what the output gets
    } cases[] = {
        {"{C0-error}", "C0-error", "{C0-error}"},
        {"{}", "", "{}"},
        {"{256}", "256", "{256}"},          // key byte 0, first character not 0
        {"{-0}", "-0", "{-0}"},
        {"{ 0}", " 0", "{ 0}"},
        {"{ctrl-a}", "ctrl-a", "{ctrl-a}"},   // case counts
        {"{Ctrl-A }", "Ctrl-A ", "{Ctrl-A }"},  // nothing trimmed
        {"{Ctrl}", "Ctrl", "{Ctrl}"},         // no prefix matching
        {"{Esc-x}", "Esc-x", "{Esc-x}"},
        {"{MANUALCR}", "MANUALCR", "{MANUALCR}"},  // the mode names count only in the header
        {"{AUTOCR}", "AUTOCR", "{AUTOCR}"},
        {"{", "", "{}"},                      // a lone "{" at the end
        {"{abc", "abc", "{abc}"},             // no closing brace: one is added
        {"{ab\r\ncd}", "ab\r\ncd", "{ab\r\ncd}"},  // line breaks are part of a name
        {"{a\\\\\r\nb}", "a\\\\\r\nb", "{a\\\\\r\nb}"},
        {"{{CR}", "{CR", "{{CR}"},            // a second "{" is part of the name
        {"{x}}", "x", "{x}}"},                 // a "}" that closes nothing is a byte
        {"{Ctrl-A\x1A}", "Ctrl-A\x1A", "{Ctrl-A\x1A}"},
    };
    for (const auto& c : cases) {
        result res = run(b(hdr + c.text));
        EXPECT_EQ(res.out, b(hdr + c.copy)) << c.text;
        EXPECT_EQ(res.notes, notice(c.name)) << c.text;
        EXPECT_EQ(res.tones, 1u) << c.text;
    }
    // with more text after them: names around 16 bytes, a key name with a
    // byte more, a NUL or a space
    const std::string tail(20, 't');
    for (const std::string& name : {std::string(15, 'n'), std::string(16, 'n'), std::string(17, 'n'),
                                    std::string("CR\0", 3), std::string("f1 "), std::string("Escx")}) {
        result res = run(b(hdr + "{" + name + "}" + tail));
        EXPECT_EQ(res.out, b(hdr + "{" + name + "}" + tail)) << name;
        EXPECT_EQ(res.notes, notice(name)) << name;
    }
    EXPECT_EQ(body("{Esc}x}" + tail), b("\x1B" "x}" + tail));
}

TEST_F(Asciitomac, UnresolvedNameKeepsEveryByte)
{
    // a NUL, bytes above 127 and a Ctrl-Z inside the name
    const std::string name("a\0b\xFF\x80\x1A" "c", 7);
    result res = run(b(hdr + "x{" + name + "}y"));
    EXPECT_EQ(res.out, b(hdr + "x{" + name + "}y"));
    EXPECT_EQ(res.notes, notice(name));
    EXPECT_EQ(res.notes.size(), 24 + name.size() + 1);
    EXPECT_EQ(res.tones, 1u);

    // and when the name runs to the end of the text
    res = run(b(hdr + "{" + name));
    EXPECT_EQ(res.out, b(hdr + "{" + name + "}"));
    EXPECT_EQ(res.notes, notice(name));
}

TEST_F(Asciitomac, SignalThenNoticeForEachToken)
{
    std::string t = hdr;
    for (int i = 0; i < 1000; i++)
        t += "{nokey" + std::to_string(i) + "}";
    result res = run(b(t));
    std::string notes;
    for (int i = 0; i < 1000; i++)
        notes += notice("nokey" + std::to_string(i));
    EXPECT_EQ(res.notes, notes);
    EXPECT_EQ(res.tones, 1000u);
    EXPECT_EQ(res.out, b(t));
}

TEST_F(Asciitomac, HeaderZoneByTextPosition)
{
    auto at = [](size_t pos, const std::string& token) { return std::string(pos, '.') + token; };
    const struct {
        std::string text;
        bytes want;
    } cases[] = {
        {at(61, "{AUTOCR}"), bytes(61, '.') + 1},
        {at(61, "{MANUALCR}"), bytes(61, '.') + 0},
        {at(10, "{Ctrl-A}"), bytes(10, '.') + 0},
        {at(98, "{Ctrl-A}"), bytes(98, '.') + 0},
        {at(99, "{Ctrl-A}"), bytes(99, '.') + 1},
        {at(0, "{AUTOCRLF}"), bytes{1}},       // the first six characters decide
        {at(0, "{AUTOC}"), bytes{0}},
        {at(0, "{autocr}"), bytes{0}},
        {at(0, "{}"), bytes{0}},
        {at(0, "{065}"), bytes{0}},
        {at(0, "{nokey}"), bytes{0}},          // no notice in the header
        {at(0, "{AUTOCR"), bytes{1}},          // no closing brace: the rest is the name
        {at(98, "{AUTOCR}{CR}"), bytes(98, '.') + 1 + 13},
    };
    for (const auto& c : cases) {
        result res = run(b(c.text));
        EXPECT_EQ(res.out, c.want) << c.text;
        EXPECT_EQ(res.notes, "");
        EXPECT_EQ(res.tones, 0u);
    }
}

TEST_F(Asciitomac, ZoneCountsDroppedAndExpandedBytes)
{
    // line breaks write nothing but move the token to position 120
    EXPECT_EQ(conv(b(std::string(118, '\n') + "\r\n{Ctrl-A}")), bytes{1});
    // twelve tabs are 96 positions: "abc{" puts the "{" at 99
    EXPECT_EQ(conv(b(std::string(12, '\t') + "abc{Ctrl-A}")), bytes(96, ' ') + 'a' + 'b' + 'c' + 1);
    EXPECT_EQ(conv(b(std::string(12, '\t') + "ab{Ctrl-A}")), bytes(96, ' ') + 'a' + 'b' + 0);
    // a continuation marker's bytes count too
    EXPECT_EQ(conv(b(std::string(95, '.') + "\\\\\r\n{CR}")), bytes(95, '.') + 13);
    EXPECT_EQ(conv(b(std::string(94, '.') + "\\\\\r\n{CR}")), bytes(94, '.') + 0);
}

TEST_F(Asciitomac, PlainBytesAndLineBreaks)
{
    const struct {
        std::string text, want;
    } cases[] = {
        {"ab\r\ncd", "abcd"},
        {"\r\r\n\n", ""},
        {"a\\b", "a\\b"},                      // one backslash is a byte
        {"}", "}"},
        {std::string("\0\x1A" "a\x80\xFF", 5), std::string("\0\x1A" "a\x80\xFF", 5)},
        {"a\x1A" "b\x1A\x1A", "a\x1A" "b"},    // only the trailing run goes
        {"\b\x7F\x1B", "\b\x7F\x1B"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(conv(b(c.text)), b(c.want)) << c.text;
        EXPECT_EQ(body(c.text), b(c.want)) << c.text;
    }
    // tabs to the stops of the whole text
    EXPECT_EQ(conv(b("a\tb")), b("a       b"));
    EXPECT_EQ(body("a\tb"), b("a    b"));
}

TEST_F(Asciitomac, ContinuationMarkers)
{
    const struct {
        std::string text, want;
    } cases[] = {
        {"a\\\\\r\nb", "ab"},
        {"a\\\\\nb", "ab"},                    // a lone LF, as an editor leaves it
        {"a\\\\\n\nb", "ab"},                  // the LF after it is dropped anyway
        {"a\\\\\n\\b", "a\\b"},
        {"a\\\\xyb", "ab"},                    // any two bytes after the pair
        {"a\\\\\r\rb", "ab"},
        {"a\\\\\r\r\nb", "ab"},
        {"a\\\\\\\r\nb", "ab"},                // three backslashes: the pair takes the third
        {"a\\\\\r\n\\\\\r\nb", "a\\\\b"},      // the second marker's backslashes stay
        {"a\\\\\n\\\\\nb", "a\\\\b"},
        {"a\\\\\r\n\\b", "a\\b"},
        {"a\\\\\r\n\\\\xb", "a\\\\xb"},
        {"a\\\\\r\nxy\\\\\r\nb", "axyb"},
        {"ab\\\\", "ab"},                      // a pair in the last four positions ends it
        {"ab\\\\\r", "ab"},
        {"ab\\\\\r\n", "ab"},
        {"ab\\\\\n", "ab"},
        {"ab\\\\xy", "ab"},
        {"ab\\\\xyz", "abz"},
        {"ab\\", "ab\\"},
        {"\\\\\r\n", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(conv(b(c.text)), b(c.want)) << c.text;
        EXPECT_EQ(body(c.text), b(c.want)) << c.text;
    }
    // the byte after a marker is dispatched: a token, a line break
    EXPECT_EQ(body("\\\\\r\n{CR}"), bytes{13});
    EXPECT_EQ(body("\\\\\n{CR}x"), bytes({13, 'x'}));
    EXPECT_EQ(body("\\\\\r\n\r{f1}"), bytes({0, 59}));
}

// The capacity test for each kind of item: a text of r bytes fits into r
// and not into r - 1, at any split.
TEST_F(Asciitomac, CapacityIsExact)
{
    const std::string texts[] = {
        "plain text",
        hdr + "{CR}",
        hdr + "{f1}",
        hdr + "x{f1}",
        hdr + "{065}",
        hdr + "{nokey}",
        hdr + "{no closing",
        std::string(61, ' ') + "{AUTOCR}",
        hdr + "ab\\\\\r\ncd{Esc}{Alt-f7}{}",
    };
    for (const std::string& t : texts) {
        result full = run(b(t));
        ASSERT_GE(full.r, 0) << t;
        for (int cap = 0; cap <= full.r + 2; cap++) {
            result res = run(b(t), uint16_t(cap));
            if (cap >= full.r) {
                EXPECT_EQ(res.r, full.r) << t << " cap " << cap;
                EXPECT_EQ(res.out, full.out) << t << " cap " << cap;
            } else {
                EXPECT_EQ(res.r, -1) << t << " cap " << cap;
            }
        }
    }
}

TEST_F(Asciitomac, UnresolvedTokenThatDoesNotFitIsNotAnnounced)
{
    // the copy needs 7 bytes after the 99; with 6 the run fails quietly
    result res = run(b(hdr + "{nokey}"), 99 + 6);
    EXPECT_EQ(res.r, -1);
    EXPECT_EQ(res.notes, "");
    EXPECT_EQ(res.tones, 0u);
    res = run(b(hdr + "{nokey}"), 99 + 7);
    EXPECT_EQ(res.r, 99 + 7);
    EXPECT_EQ(res.notes, notice("nokey"));
}

TEST_F(Asciitomac, OutputBeyondSignedSixteenBitsFails)
{
    // 32,767 bytes is the longest output the answer can count
    EXPECT_EQ(run(bytes(32767, 'a'), 0xFFFF).r, 32767);
    EXPECT_EQ(run(bytes(32768, 'a'), 0xFFFF).r, -1);
    // tokens of two bytes: 99 + 2 * 16334 is 32,767, one more does not fit
    std::string many = hdr;
    for (int i = 0; i < 16334; i++)
        many += "{f1}";
    EXPECT_EQ(run(b(many), 0xFFFF).r, 32767);
    EXPECT_EQ(run(b(many + "{f1}"), 0xFFFF).r, -1);
}

TEST_F(Asciitomac, TextExpandingPastSixteenBitsIsRefused)
{
    bytes t(9000, '\t');
    result res = run(t, 10000);  // checks that the caller keeps its block
    EXPECT_EQ(res.r, toolarge);
    EXPECT_EQ(res.notes, "");

    // just below the limit it converts (and the output does not fit)
    bytes ok(8191, '\t');
    ok.insert(ok.end(), 7, 'z');
    EXPECT_EQ(run(ok, 10000).r, -1);
}

TEST_F(Asciitomac, LookupFindsFirstEqualEntry)
{
    auto first = [](const char* const* tab, unsigned n, std::string_view s) -> uint16_t {
        for (unsigned i = 0; i < n; i++)
            if (s == tab[i])
                return uint16_t(i);
        return 0;
    };
    auto check = [&](std::string_view s) {
        EXPECT_EQ(ctlindex(s), first(ctlnames, 32, s)) << s;
        EXPECT_EQ(extindex(s), first(extnames, 133, s)) << s;
    };
    for (unsigned i = 0; i < 32; i++)
        EXPECT_EQ(ctlindex(ctlnames[i]), i) << ctlnames[i];
    for (unsigned i = 0; i < 133; i++)
        EXPECT_EQ(extindex(extnames[i]), i) << extnames[i];
    for (unsigned i = 0; i < 133; i++)
        EXPECT_EQ(ctlindex(extnames[i]), 0) << extnames[i];
    for (unsigned i = 0; i < 32; i++)
        EXPECT_EQ(extindex(ctlnames[i]), 0) << ctlnames[i];
    for (const char* s : crnames) {
        EXPECT_EQ(ctlindex(s), 0);
        EXPECT_EQ(extindex(s), 0);
    }

    // near misses: prefixes, longer names, case, embedded and trailing NUL
    for (const char* const* tab : {ctlnames, extnames}) {
        for (unsigned i = 0; i < (tab == ctlnames ? 32u : 133u); i++) {
            std::string s = tab[i];
            check(s.substr(0, s.size() - 1));
            check(s + "x");
            check(s + std::string(1, '\0'));
            check(std::string(1, '\0') + s);
            std::string up = s;
            for (char& c : up)
                c = char(std::toupper(uint8_t(c)));
            check(up);
        }
    }
    check("");
    check(std::string_view());
    check(std::string_view("E\0-1", 4));
    check("Ctrl-<PgUp>Ctrl-<PgUp>");

    std::mt19937 rng(99);
    const char alpha[] = "E-0123456789fAltCrS<>{}";
    for (int k = 0; k < 20000; k++) {
        std::string s(rng() % 6, ' ');
        for (char& c : s)
            c = alpha[rng() % (sizeof alpha - 1)];
        check(s);
    }
}

// Random bytes, random capacities: never a store past the capacity (the
// guard and ASan watch), and a capacity at least the full result gives the
// full result.
TEST_F(Asciitomac, RandomTextsStayWithinCapacity)
{
    std::mt19937 rng(2024);
    const std::string pieces[] = {"{", "}", "\\\\", "\\", "\r\n", "\n", "\t", "{CR}", "{f1}",
                                  "{0x1B}", "{123}", "{-7}", "{nokey}", "{AUTOCR}", "\x1A",
                                  std::string(1, '\0'), "a", "z", "\xFF", "0", " "};
    for (int k = 0; k < 3000; k++) {
        std::string t;
        size_t n = rng() % 300;
        while (t.size() < n) {
            if (rng() % 4 == 0)
                t += char(rng());
            else
                t += pieces[rng() % std::size(pieces)];
        }
        result full = run(b(t));
        ASSERT_GE(full.r, 0);
        uint16_t cap = uint16_t(rng() % (full.r + 8));
        result res = run(b(t), cap);
        if (cap >= full.r) {
            EXPECT_EQ(res.r, full.r);
            EXPECT_EQ(res.out, full.out);
            EXPECT_EQ(res.notes, full.notes);
        } else {
            EXPECT_EQ(res.r, -1);
        }
    }
}

}  // namespace
