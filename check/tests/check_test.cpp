// The checks on small fixtures, one or more per kind of finding, and the
// checker against the converter itself on random edited texts.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "check.h"
#include "convert.h"
#include "fake.h"
#include "rt.h"
#include "testkit.h"

using namespace tolvenka;

namespace {

using bytes = std::vector<uint8_t>;
using namespace std::string_literals;

bytes b(const std::string& s) { return bytes(s.begin(), s.end()); }

class Check : public testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        convreset();
    }
    void TearDown() override { SetUp(); }
};

// The text form tolvenka M writes for a macro.
std::string textof(const bytes& m)
{
    std::string t(32767, 0);
    incommand = numleft = 0;
    int16_t r = mactoascii(m.data(), t.data(), uint16_t(m.size()), uint16_t(t.size()));
    incommand = numleft = 0;
    t.resize(r < 0 ? 0 : size_t(r));
    return t;
}

// A header of blanks with mode 1, then the key stream.
bytes macro(const std::string& keys, uint8_t mode = 1)
{
    std::string m(100, ' ');
    m[61] = char(mode);
    return b(m + keys);
}

// The writer's header text: 61 blanks, {AUTOCR}, the break, 38 blanks.
std::string head() { return std::string(61, ' ') + "{AUTOCR}\r\n" + std::string(38, ' '); }

std::string all(const std::vector<finding>& v)
{
    std::string s;
    for (const finding& f : v)
        s += render("f.asc", f) + "\n";
    return s;
}

struct textcase {
    const char* what;
    std::string text;
    chkkind kind;
    bool error;
    uint32_t line, col;
    const char* says;
    const char* notsays = nullptr;  // what no finding of the text says
};

TEST_F(Check, TextFindings)
{
    const std::string h = head();
    const std::vector<textcase> cases = {
        {"case differs", h + "ab{F1}", chkunknown, true, 2, 41, "did you mean {f1}?"},
        {"lower-case control name", h + "{esc}", chkunknown, true, 2, 39, "did you mean {Esc}?"},
        {"cr", h + "{cr}", chkunknown, true, 2, 39, "did you mean {CR}?"},
        {"a name people type", h + "{Enter}", chkunknown, true, 2, 39, "did you mean {CR}?"},
        {"Alt-F7", h + "{Alt-F7}", chkunknown, true, 2, 39, "did you mean {Alt-f7}?"},
        {"Ctrl-a", h + "{Ctrl-a}", chkunknown, true, 2, 39, "did you mean {Ctrl-A}?"},
        {"small edit", h + "{Shift-f11}", chkunknown, true, 2, 39, "did you mean {Shift-f1}?"},
        {"nothing near", h + "{qwertyuiop}", chkunknown, false, 2, 39, "unknown key name {qwertyuiop} (it is kept as text)"},
        {"a number of byte 0", h + "{256}", chkunknown, true, 2, 39, "read as the number 256"},
        {"the mode token in the key stream", h + "ab{MANUALCR}", chkunknown, true, 2, 41,
         "unknown key name {MANUALCR}: the mode token counts only before text position 99"},
        {"the other mode token, a count after it, in the key stream", h + "ab{AUTOCR5}", chkunknown, true, 2, 41,
         "unknown key name {AUTOCR5}: the mode token counts only before text position 99"},
        {"tabs before it: the column of the file", h + "\r\n\t\t{F1}", chkunknown, true, 3, 3, "{f1}"},
        {"never closed", h + "x{CR", chkunclosed, true, 2, 40, "never closed: the token takes the rest of the file, to line 2, column 42"},
        {"closed on a later line", h + "{Esc\r\nabc}", chkunclosed, true, 2, 39, "runs on to the '}' at line 3, column 4"},
        {"a brace inside", h + "{Esc {CR}", chkunclosed, true, 2, 39, "not closed before the next '{'"},
        {"a line end inside", h + "{Esc\r\n}", chkunclosed, true, 2, 39, "not closed on its line"},
        {"the name before the next brace", h + "{Ctrl-A{<PgDn>}", chkunknown, true, 2, 39,
         "unknown key name {Ctrl-A...}; did you mean {Ctrl-A}?"},
        {"its brace", h + "{Ctrl-A{<PgDn>}", chkunclosed, true, 2, 39,
         "'{' is not closed before the next '{': the token runs on to the '}' at line 2, column 53"},
        {"one character more before the mode token",
         " " + h, chkheader, true, 1, 63, "gives header byte 62, not the mode byte 61: the key stream shifts 1 byte later"},
        {"one character less", h.substr(1), chkheader, true, 1, 61, "shifts 1 byte earlier"},
        {"mode token past the header zone",
         std::string(100, ' ') + "{AUTOCR}abc", chkheader, true, 1, 62, "copied as text at byte 100, so the key stream shifts 39 bytes later"},
        {"no mode token", std::string(120, 'x'), chkheader, true, 1, 62, "no mode token gives header byte 61"},
        {"a key name in the header zone", std::string(10, ' ') + "{Ctrl-A}" + h.substr(10), chkheader, true, 1, 11,
         "read as the one header byte 0, not as a key or as its characters: the key stream shifts 7 bytes earlier"},
        {"another name where the mode token goes", std::string(61, ' ') + "{CR}\r\n" + std::string(38, ' '),
         chkheader, false, 1, 62, "read as the mode byte 0"},
        {"header short before a key", std::string(61, ' ') + "{AUTOCR}\r\n" + std::string(28, ' ') + "{CR}",
         chkheader, true, 2, 29, "at 90 bytes instead of 100: the key stream shifts 10 bytes earlier"},
        {"macro shorter than its header", std::string(61, ' ') + "{AUTOCR}ab", chkheader, false, 1, 71,
         "the macro is 64 bytes"},
        {"text that ends before the mode byte", std::string(61, 'x'), chkheader, true, 1, 1,
         "the header line that holds it is missing", "the macro is 61 bytes"},
        {"text that reaches the mode byte", std::string(62, 'x'), chkheader, true, 1, 62,
         "no mode token gives header byte 61"},
        {"value wraps", h + "{300}", chknumber, false, 2, 39, "{300} is the value 300, written as the byte 44"},
        {"negative", h + "{-1}", chknumber, false, 2, 39, "value -1, written as the byte 255"},
        {"hex digits left over", h + "{0x1FF}", chknumber, false, 2, 39, "only '0x1F' is read as the number (31); 'F' is ignored"},
        {"decimal digits left over", h + "{1234}", chknumber, false, 2, 39, "only '123' is read as the number (123); '4' is ignored"},
        {"a tab among the keys", h + "ab\tx", chktab, false, 2, 41, "a tab here is 8 blanks; write {TAB} for the key"},
        {"tabs side by side", h + "ab\t\tx\t", chktab, false, 2, 41, "2 tabs here are 16 blanks; write {TAB} for each key"},
        {"the thousand and first", h + [] {
             std::string t;
             for (int i = 0; i < 1500; i++)
                 t += "{F1}";
             return t;
         }(), chksize, false, 2, 39 + 4000, "500 more findings not shown: a file shows 1000 at most"},
        {"marker swallows text", h + "C:\\\\dir", chkmarker, false, 2, 41,
         "they and the 2 bytes after them ('di') are dropped"},
        {"marker at the very end", h + "ab\\\\", chkmarker, false, 2, 41, "drop the rest"},
        {"more than the output", h + std::string(10000, 'k'), chksize, true, 2, 39 + 9900,
         "passes the 10,000 bytes that tolvenka A writes here (10100 bytes in all)"},
        {"tab expansion past 65,535", h + std::string(9000, '\t'), chksize, true, 2, 39 + 8179,
         "tab expansion passes 65,535 bytes here"},
        {"file of 64 KiB", h + std::string(65536, 'a'), chksize, true, 1, 1,
         "the file has 65645 bytes; tolvenka reads no file of 65,536 bytes or more"},
        {"empty file", "", chksize, true, 1, 1, "the file is empty: tolvenka A stops with 'Error reading'"},
    };
    for (const textcase& c : cases) {
        auto v = checktext(b(c.text));
        bool hit = false;
        for (const finding& f : v)
            if (f.kind == c.kind && f.error == c.error && f.line == c.line && f.col == c.col &&
                f.text.find(c.says) != std::string::npos)
                hit = true;
        EXPECT_TRUE(hit) << c.what << ": wanted " << c.line << ":" << c.col << " " << c.says << "\ngot\n"
                         << all(v);
        if (c.notsays) {
            EXPECT_EQ(all(v).find(c.notsays), std::string::npos) << c.what << ": " << c.notsays << "\nin\n" << all(v);
        }
    }
}

// A text whose expansion has no 32-bit position (half a gigabyte of tabs;
// a wide tab stop reaches that from a small one) is told only its size.
TEST_F(Check, TextPastThirtyTwoBitsToldItsSizeAlone)
{
    tabwidth = 65535;
    for (size_t n : {65538u, 70000u, 65537u}) {
        auto v = checktext(bytes(n, '\t'));
        ASSERT_EQ(v.size(), 1u) << n << "\n" << all(v);
        EXPECT_EQ(v[0].kind, chksize);
        EXPECT_TRUE(v[0].error);
        EXPECT_EQ(v[0].line, 1u);
        EXPECT_EQ(v[0].col, 1u);
        EXPECT_EQ(v[0].text, "the file has " + std::to_string(n) +
                                 " bytes; tolvenka reads no file of 65,536 bytes or more");
    }
}

// What tolvenka M writes, and text that only adds keys, has nothing to say.
TEST_F(Check, WritersOwnTextIsClean)
{
    std::string keys = "Hello, world";
    keys += char(13);
    keys += std::string("\0;\0\x48", 4);
    keys += std::string(200, 'x') + "  ";
    std::string t = textof(macro(keys));
    EXPECT_EQ(all(checktext(b(t))), "");
    EXPECT_EQ(all(checktext(b(t + "{f1}{CR}{065}{0x1B}\r\n  more\\\\\r\nand\\\\\nmore"))), "");
    // a tab typed among the keys is blanks, and said so
    EXPECT_EQ(all(checktext(b(t + "{f1}\r\nab\tmore"))),
              "f.asc:6:3: warning: a tab here is 6 blanks; write {TAB} for the key\n");
}

// The macro tolvenka A reads from a text form, without its announcements.
bytes readof(const std::string& t)
{
    struct quiet final : a2mwatch {
        void token(const a2mtoken&) override {}
        void marker(uint32_t, uint32_t) override {}
        void plain(uint32_t, uint32_t, uint32_t) override {}
    } q;
    const std::vector<uint8_t> e = detabwide(reinterpret_cast<const uint8_t*>(t.data()), uint32_t(t.size()), nullptr);
    bytes out(e.size() + 1);
    const int32_t r = asciiscan(e.data(), uint32_t(e.size()), out.data(), uint32_t(out.size()), q);
    out.resize(r < 0 ? 0 : size_t(r));
    return out;
}

// The findings about the header zone.
std::vector<finding> headers(const std::vector<finding>& v)
{
    std::vector<finding> h;
    for (const finding& f : v)
        if (f.kind == chkheader)
            h.push_back(f);
    return h;
}

// An edit in the header zone is one finding, at the edit where the text
// shows it, and what it shifts is not told again.
TEST_F(Check, HeaderZoneEditsFoundAtTheEdit)
{
    std::string head(100, ' ');
    head.replace(0, 20, "QUARTERLY REPORT KEY");
    head[61] = 1;
    const std::string t = textof(b(head + "\rHello there, this is the key stream, and more of it{f1}"));
    const std::string plain = textof(b(head + std::string(120, 'k')));
    const std::string wide = textof(b(head + std::string(60, '\r')));  // {CR}: 4 characters each
    const size_t line2 = wide.find("\r\n", 71) + 2 - 71;
    ASSERT_EQ(all(checktext(b(t))), "");
    ASSERT_EQ(t.substr(69, 2), "\r\n");
    auto ins = [](std::string s, size_t at, const std::string& what) { return s.insert(at, what); };
    auto del = [](std::string s, size_t at, size_t n) { return s.erase(at, n); };
    struct row {
        const char* what;
        std::string text;
        bool error;
        uint32_t line, col;
        const char* says;
    };
    const std::vector<row> rows = {
        {"a tab on line 1", ins(t, 10, "\t"), true, 1, 11,
         "a tab in the header zone is read as 6 blanks, 6 header bytes for one character: the key stream shifts 5 "
         "bytes later; write blanks"},
        {"a tab on line 2", ins(t, 75, "\t"), true, 2, 5, "is read as 4 blanks"},
        {"a line break on line 1", ins(t, 20, "\r\n"), false, 1, 21, "a line break in the header zone is dropped"},
        {"a line break on line 2", ins(t, 80, "\n"), false, 2, 10, "a line break in the header zone is dropped"},
        {"a token on line 2", ins(t, 80, "{Esc}"), true, 2, 10, "{Esc} in the header zone"},
        {"a token pulled in", del(t, 71, 11), true, 2, 28, "{CR} in the header zone"},
        {"line 1 longer", ins(t, 4, "S"), true, 1, 63,
         "gives header byte 62, not the mode byte 61: the key stream shifts 1 byte later (line 1 has 62 characters "
         "before it, where tolvenka M writes 61)"},
        {"line 1 shorter", del(t, 4, 1), true, 1, 61, "(line 1 has 60 characters before it"},
        {"line 1 deleted", del(t, 0, 71), true, 1, 0,
         "the header line that holds it is missing or shorter than it must be"},
        {"line 2 deleted", del(wide, 71, line2), true, 2, 1, "{CR} in the header zone"},
        // a CR alone ends no line: not the writer's break, which is its CR LF
        {"line 1's LF taken", del(t, 70, 1), false, 1, 71, "from here the header zone is not as tolvenka M writes"},
    };
    for (const row& r : rows) {
        const std::vector<finding> h = headers(checktext(b(r.text)));
        ASSERT_EQ(h.size(), 1u) << r.what << "\n" << all(checktext(b(r.text)));
        EXPECT_EQ(h[0].error, r.error) << r.what;
        EXPECT_EQ(h[0].line, r.line) << r.what;
        if (r.col) {
            EXPECT_EQ(h[0].col, r.col) << r.what;
        }
        EXPECT_NE(h[0].text.find(r.says), std::string::npos) << r.what << "\n" << all(h);
    }
    // a character added to line 2 that leaves just what tolvenka M writes
    const std::string same = ins(wide, 80, "Q");
    ASSERT_EQ(textof(readof(same)), same);
    EXPECT_EQ(all(checktext(b(same))), "");
    // with the macro file it was made from, such edits are told at the byte
    const bytes was = readof(plain);
    const std::vector<row> known = {
        {"a character added to the header on line 2", ins(plain, 80, "Q"), false, 2, 10,
         "header byte 71 is 81 ('Q') where the macro file has 32 (a blank)"},
        {"a character taken from it", del(plain, 80, 1), false, 2, 38,
         "header byte 99 is 107 ('k') where the macro file has 32 (a blank)"},
        {"characters replaced", del(plain, 5, 3).insert(5, "XYZ"), false, 1, 6,
         "header bytes 5 to 7 are not the macro file's (byte 5 is 88 ('X') where the macro file has 69 ('E')): "
         "characters added to or taken from the header move the bytes after them"},
        {"the mode changed", plain.substr(0, 61) + "{MANUALCR}" + plain.substr(69), false, 1, 62,
         "header byte 61 is 0 where the macro file has 1"},
    };
    for (const row& r : known) {
        const std::vector<finding> v = checktext(b(r.text), trigalt, was);
        ASSERT_EQ(v.size(), 1u) << r.what << "\n" << all(v);
        EXPECT_EQ(v[0].error, r.error) << r.what;
        EXPECT_EQ(v[0].line, r.line) << r.what;
        EXPECT_EQ(v[0].col, r.col) << r.what;
        EXPECT_NE(v[0].text.find(r.says), std::string::npos) << r.what << "\n" << all(v);
        EXPECT_EQ(all(checktext(b(r.text))), "") << r.what << ": the text alone cannot tell";
    }
    EXPECT_EQ(all(checktext(b(plain), trigalt, was)), "");
}

// Random edits in the header zone of texts tolvenka M wrote: each edit that
// changes the macro is reported, unless its text is just what M writes for
// the macro it now reads as.
TEST_F(Check, EveryHeaderEditThatChangesTheMacroIsTold)
{
    std::mt19937 rng(18);
    const std::vector<std::string> bits = {"x", " ", "\t", "\r\n", "\n", "{CR}", "{Esc}", "{AUTOCR}", "{f1}",
                                           "{065}", "{", "}", "\\\\", "\r"};
    int told = 0, same = 0;
    for (int round = 0; round < 3000; round++) {
        // keys enough to fill the line the header ends on: a text that ends
        // on that line cannot be told from one an editor ended with a line break
        bytes m(hdrlen + 60 + rng() % 150);
        for (size_t i = 0; i < m.size(); i++) {
            // a header of characters, keys of every kind
            const unsigned r = i < hdrlen ? 0 : rng() % 10;
            m[i] = r < 7 ? uint8_t(32 + rng() % 95) : r < 8 ? 13 : r < 9 ? 27 : uint8_t(128 + rng() % 128);
            if (m[i] == '{' || m[i] == '\\')
                m[i] = 'q';
        }
        m[61] = uint8_t(rng() % 2);
        const std::string t = textof(m);
        if (!checktext(b(t)).empty())
            continue;  // a text with something to say already
        const size_t zone = t.find("\r\n") + 2 + (hdrlen - modebyte - 1);
        std::string e = t;
        const size_t at = rng() % zone;  // before a character of the header
        if (rng() % 3 == 0)
            e.erase(std::min(at, zone - 1), 1 + rng() % 3);
        else
            e.insert(at, bits[rng() % bits.size()]);
        const bytes now = readof(e);
        if (now == m)
            continue;
        if (textof(now) == e) {
            same++;
            continue;
        }
        told++;
        EXPECT_FALSE(checktext(b(e), trigalt, m).empty()) << "round " << round << ": the macro changed, silently\n"
                                              << testing::PrintToString(t) << "\n" << testing::PrintToString(e);
    }
    EXPECT_GT(told, 500);
    EXPECT_GT(same, 50);
}

TEST_F(Check, FindingsInFileOrder)
{
    // the marker's finding comes from a later pass than the names after it
    auto v = checktext(b(head() + "a\\\\bc{F1}x{300}\r\n{Esc\r\n}"));
    ASSERT_EQ(v.size(), 5u) << all(v);
    for (size_t i = 1; i < v.size(); i++)
        EXPECT_TRUE(v[i - 1].line < v[i].line || (v[i - 1].line == v[i].line && v[i - 1].col <= v[i].col));
}

TEST_F(Check, NamesShownVisibly)
{
    auto v = checktext(b(head() + "{a\x1b" "b\xe9}"));
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NE(v[0].text.find("{a^[b\\xE9}"), std::string::npos) << v[0].text;
    EXPECT_EQ(v[0].text.find('\x1b'), std::string::npos);
}

struct maccase {
    const char* what;
    bytes mac;
    uint32_t offset;
    const char* says;
    int error = -1;  // 1 an error, 0 a warning, -1 not asked
};

TEST_F(Check, MacroFindings)
{
    auto with = [](size_t at, const std::string& s, const std::string& keys = "") {
        bytes m = macro(keys);
        std::copy(s.begin(), s.end(), m.begin() + long(at));
        return m;
    };
    const std::vector<maccase> cases = {
        {"header 0", with(5, std::string(1, '\0')), 5, "header byte 0 at offset 5 is written as a space"},
        {"header CR", with(7, "\r"), 7, "header byte 13 at offset 7 is written raw and dropped"},
        {"header LF", with(8, "\n"), 8, "header byte 10 at offset 8"},
        {"header tab", with(9, "\t"), 9, "header byte 9 (a tab) at offset 9 comes back as spaces"},
        {"raw brace in the header", with(20, "{x}"), 20, "a raw '{' at offset 20 starts a key token: bytes 20 to 22"},
        {"raw brace in the keys", macro("ab{065}c"), 102, "a raw '{' at offset 102 starts a key token: bytes 102 to 106 are read back as {065}"},
        {"raw backslashes", macro("ab\\\\cd"), 102, "two raw backslashes at offset 102"},
        {"scan code 0", macro(std::string("ab\0\0", 4)), 102, "scan code 0 at offset 102 is written {0-error}"},
        {"empty", bytes{}, 0, "empty: tolvenka M stops with 'Error reading'"},
        {"64 KiB", bytes(65536, 'a'), 0, "the file has 65536 bytes; tolvenka reads no file of 65,536 bytes or more", 1},
        {"header 0 is a warning", with(5, std::string(1, '\0')), 5, "header byte 0", 0},
    };
    for (const maccase& c : cases) {
        auto v = checkmac(c.mac, 110);
        bool hit = false;
        for (const finding& f : v)
            if (atoffset(f) && f.line == 1 && f.col == c.offset + 1 && f.text.find(c.says) != std::string::npos &&
                (c.error < 0 || f.error == (c.error == 1)))
                hit = true;
        EXPECT_TRUE(hit) << c.what << "\ngot\n" << all(v);
    }
    // too large: placed at the first byte whose item no longer fits
    bytes big = macro(std::string(3000, '\xC8'));
    auto v = checkmac(big, 110);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_TRUE(v[0].error);
    EXPECT_NE(v[0].text.find("passes the 10,000 bytes that tolvenka M writes (15537 bytes in all)"), std::string::npos);
    const uint32_t off = v[0].col - 1;
    std::string t(10000, 0);
    incommand = numleft = 0;
    EXPECT_GE(mactoascii(big.data(), t.data(), uint16_t(off), 10000), 0);
    incommand = numleft = 0;
    EXPECT_EQ(mactoascii(big.data(), t.data(), uint16_t(off + 1), 10000), -1);
    incommand = numleft = 0;

    // an unknown "{...}" comes back as it was: no loss to report
    EXPECT_EQ(all(checkmac(macro("ab{q}c{}d"), 110)), "");
}

// Random macros: the checker is silent exactly when the text form converts
// back to the same bytes, and names the first byte that does not come back.
TEST_F(Check, MacroSilentExactlyWhenRoundTripHolds)
{
    std::mt19937 rng(11);
    const std::string pick = std::string("abc {}\\\t\r\n\x01\x1b\x80\xff", 14);
    int lossy = 0, exact = 0;
    for (int round = 0; round < 600; round++) {
        // every other macro without the bytes that are lost
        const bool clean = round % 2;
        bytes m(size_t(rng() % 400) + 1);
        for (size_t i = 0; i < m.size(); i++) {
            unsigned r = rng() % 10;
            uint8_t x = r < 6 ? uint8_t(pick[rng() % pick.size()]) : r < 8 ? 0 : uint8_t(rng());
            if (clean && (x == '{' || x == '\\' || (i < 100 && (x == 0 || x == 9 || x == 10 || x == 13))))
                x = 'q';
            if (clean && i > 0 && m[i - 1] == 0 && x == 0)
                x = 59;
            m[i] = x;
        }
        if (m.size() > 61)
            m[61] = uint8_t(rng() % 3);
        uint16_t trig = rng() % 2 ? 110 : 65;
        trigkey = trig;
        std::string t = textof(m);
        convreset();
        if (t.empty() || t.size() > 10000)
            continue;
        bytes tb = b(t);
        uint16_t n = uint16_t(tb.size());
        uint8_t* e = detab(tb.data(), &n);
        ASSERT_NE(e, nullptr);
        // tolvenka A's reading of it, without announcements
        struct quiet final : a2mwatch {
            void token(const a2mtoken&) override {}
            void marker(uint32_t, uint32_t) override {}
            void plain(uint32_t, uint32_t, uint32_t) override {}
        } q;
        bytes back(size_t(n) + 1);
        int32_t r = asciiscan(e, n, back.data(), uint32_t(back.size()), q);
        xfree(e);
        back.resize(size_t(r));
        auto v = checkmac(m, trig);
        if (back == m) {
            exact++;
            EXPECT_EQ(all(v), "") << "round " << round;
        } else {
            lossy++;
            ASSERT_FALSE(v.empty()) << "round " << round;
            size_t k = 0;
            while (k < m.size() && k < back.size() && m[k] == back[k])
                k++;
            // the first finding is at or before the first byte that differs
            EXPECT_LE(v.front().col - 1, k) << "round " << round << "\n" << all(v);
            for (const finding& f : v)
                EXPECT_EQ(f.text.find("does not come back"), std::string::npos)
                    << "a loss the checker could not explain, round " << round << "\n" << all(v);
        }
    }
    EXPECT_GT(exact, 50);
    EXPECT_GT(lossy, 50);
}

// The reader announces (tone and notice) what it cannot resolve; the
// checker must name the same tokens, in the same order, at their braces.
TEST_F(Check, UnknownNamesWhereTheConverterAnnouncesThem)
{
    std::mt19937 rng(7);
    const std::vector<std::string> names = {
        "{CR}", "{cr}", "{F1}", "{f1}", "{Esc}", "{esc}", "{Alt-F7}", "{Alt-f7}", "{300}", "{0x1FF}",
        "{}", "{256}", "{ 65}", "{AUTOCR}", "{Ctrl-a}", "{<PgDn>}", "{PgDn}", "{0X1B}", "{E-26}", "{C0-error}",
        "{", "}", "\\\\", "\t", "\r\n", "\n", "\r", " ", "x",
    };
    for (int round = 0; round < 400; round++) {
        std::string keys;
        for (int i = int(rng() % 60); i > 0; i--)
            keys += char(32 + rng() % 95);
        std::string t = textof(macro(keys, uint8_t(rng() % 2)));
        for (int e = int(rng() % 12); e > 0; e--) {
            size_t at = t.empty() ? 0 : rng() % (t.size() + 1);
            switch (rng() % 3) {
            case 0:
                t.insert(at, names[rng() % names.size()]);
                break;
            case 1:
                if (at < t.size())
                    t.erase(at, 1 + rng() % 3);
                break;
            default:
                t.insert(at, 1, char(rng() % 256));
            }
        }
        // what the converter announces, from its own run
        fake::hwreset();
        auto* buf = static_cast<uint8_t*>(xalloc(uint16_t(t.size())));
        std::memcpy(buf, t.data(), t.size());
        bytes out(10000);
        int16_t r = 0;
        std::string notes = kit::captured(1, [&] { r = asciitomac(&buf, out.data(), uint16_t(t.size()), 10000); });
        xfree(buf);
        ASSERT_GE(r, 0);
        std::vector<std::string> said;
        const std::string lead = "Key value not found for ";
        for (size_t p = 0; (p = notes.find(lead, p)) != std::string::npos;) {
            // the name runs to the line end that ends the notice; a name may hold line ends
            size_t q = p + lead.size();
            size_t next = notes.find(lead, q);
            size_t stop = next == std::string::npos ? notes.size() : next;
            said.push_back(notes.substr(q, stop - q - 1));
            p = stop;
        }

        std::vector<finding> got;
        for (const finding& f : checktext(b(t)))
            if (f.kind == chkunknown)
                got.push_back(f);
        ASSERT_EQ(got.size(), said.size()) << "round " << round;
        // line starts of the text as written
        std::vector<size_t> ls{0};
        for (size_t i = 0; i < t.size(); i++)
            if (t[i] == '\n')
                ls.push_back(i + 1);
        for (size_t i = 0; i < said.size(); i++) {
            EXPECT_EQ(got[i].name, said[i]) << "round " << round << " token " << i;
            size_t off = ls[got[i].line - 1] + got[i].col - 1;
            ASSERT_LT(off, t.size());
            EXPECT_EQ(t[off], '{') << "round " << round << " token " << i;
            // the name as written, where no tab in it was expanded
            std::string written = t.substr(off + 1, t.find('}', off) - off - 1);
            if (written.find('\t') == std::string::npos) {
                EXPECT_EQ(written, said[i]) << "round " << round << " token " << i;
            }
        }
    }
}

TEST_F(Check, NearNames)
{
    EXPECT_EQ(nearname("F1"), "f1");
    EXPECT_EQ(nearname("ESC"), "Esc");
    EXPECT_EQ(nearname("Ctrl-<pgup>"), "Ctrl-<PgUp>");
    EXPECT_EQ(nearname("Ctlr-A"), "Ctrl-A");
    EXPECT_EQ(nearname("PgDn"), "<PgDn>");
    EXPECT_EQ(nearname("Return"), "CR");
    EXPECT_EQ(nearname("hello world"), "");
    // three edits from the nearest name: too far for any length
    EXPECT_EQ(nearname("Shift-f1xyz"), "");
    EXPECT_EQ(nearname("Shift-f1xy"), "Shift-f1");
    // edits at the start count as those at the end
    EXPECT_EQ(nearname("xyShift-f1"), "Shift-f1");
    EXPECT_EQ(nearname("xyzShift-f1"), "");
    EXPECT_EQ(nearname("C0-error"), "");  // never found by name, so never offered
}

// The edits people make to a name: case, a hyphen, caret notation.
TEST_F(Check, NearNamesAsPeopleMisspellThem)
{
    const std::vector<std::pair<const char*, const char*>> rows = {
        {"AltF7", "Alt-f7"}, {"ALT-F7", "Alt-f7"}, {"altf10", "Alt-f10"}, {"CtrlA", "Ctrl-A"},
        {"ctrl-a", "Ctrl-A"}, {"shiftf1", "Shift-f1"}, {"Shift-F11", "Shift-f1"}, {"AltF", "Alt-F"},
        {"^A", "Ctrl-A"},    {"^a", "Ctrl-A"},     {"^[", "Esc"},         {"^I", "TAB"},
        {"^M", "CR"},        {"^Z", "Ctrl-Z"},     {"^_", "Ctrl--"},      {"^@", ""},
    };
    for (auto [typed, meant] : rows)
        EXPECT_EQ(nearname(typed), meant) << typed;
}

// A text with LF line ends, as an editor or "tr -d '\r'" leaves it, has
// the findings of the same text with CR LF, at the same places.
TEST_F(Check, LineEndsLFAndCRLFFindTheSame)
{
    std::mt19937 rng(27);
    const std::vector<std::string> bits = {"x", " ", "\t", "\r\n", "{CR}", "{F1}", "{qq}", "{", "\\\\", "{300}"};
    auto lf = [](const std::string& s) {  // CR LF pairs only: a lone CR is a byte of the text
        std::string o;
        for (size_t i = 0; i < s.size(); i++)
            if (s[i] != '\r' || i + 1 == s.size() || s[i + 1] != '\n')
                o += s[i];
        return o;
    };
    for (int round = 0; round < 400; round++) {
        bytes m(hdrlen + rng() % 200);
        for (size_t i = 0; i < m.size(); i++)
            m[i] = rng() % 8 ? uint8_t(32 + rng() % 95) : 13;
        m[61] = uint8_t(rng() % 2);
        std::string t = textof(m);
        for (int k = round % 3; k > 0; k--) {
            size_t at = rng() % (t.size() + 1);  // one order of draws for every compiler
            t.insert(at, bits[rng() % bits.size()]);
        }
        // the same places and kinds (a message that quotes the text quotes
        // its line ends too)
        auto places = [](const std::vector<finding>& v) {
            std::string o;
            for (const finding& f : v)
                o += std::to_string(f.line) + ":" + std::to_string(f.col) + (f.error ? "e" : "w") +
                     std::to_string(int(f.kind)) + " ";
            return o;
        };
        EXPECT_EQ(places(checktext(b(lf(t)))), places(checktext(b(t)))) << testing::PrintToString(t);
    }
    // the example's own kind: a whole text with LF ends says nothing
    EXPECT_EQ(all(checktext(b(lf(textof(macro("Hello{CR}there\r" + std::string(80, 'k'))))))), "");
}

// Git's conflict markers are findings of their own, one a line.
TEST_F(Check, ConflictMarkers)
{
    const std::string t = head() + "ab{CR}\r\n<<<<<<< ours\r\nDear{CR}\r\n||||||| base\r\nHi{CR}\r\n=======\r\n"
                                   "Hello{CR}\r\n>>>>>>> theirs\r\n<<<<<<<<x\r\n=======x\r\n";
    std::string at;
    for (const finding& f : checktext(b(t)))
        if (f.kind == chkconflict) {
            EXPECT_TRUE(f.error);
            EXPECT_EQ(f.col, 1u);
            EXPECT_NE(f.text.find("conflict markers"), std::string::npos);
            at += std::to_string(f.line) + " ";
        }
    EXPECT_EQ(at, "3 5 7 9 ");
}

// Line 1 deleted from a text whose rest stays inside the header zone: one
// finding, that the header line is missing.
TEST_F(Check, ShortTextWithoutItsHeaderLine)
{
    for (const std::string keys : {"", "abc{CR}def", "{Esc}{f1}x"}) {
        const std::string t = textof(macro(keys));
        const std::vector<finding> v = checktext(b(t.substr(t.find('\n') + 1)));
        ASSERT_EQ(v.size(), 1u) << keys << "\n" << all(v);
        EXPECT_TRUE(v[0].error);
        EXPECT_NE(v[0].text.find("the header line that holds it is missing"), std::string::npos) << all(v);
    }
}

// A byte that does not come back is told once, by the finding of its kind
// whatever its words; only where none covers it, by the plain one.
TEST_F(Check, LostBytesCoveredByKind)
{
    const std::vector<std::pair<bytes, const char*>> rows = {
        {macro("a{CR}c"), "a raw '{' at offset 101"},
        {macro("a\\\\b"), "two raw backslashes at offset 101"},
        {macro("", 1), ""},
    };
    for (auto& [m, says] : rows) {
        const std::vector<finding> v = checkmac(m, trigalt);
        if (!*says) {
            EXPECT_EQ(all(v), "");
            continue;
        }
        ASSERT_EQ(v.size(), 1u) << all(v);
        EXPECT_EQ(v[0].kind, chklost);
        EXPECT_TRUE(atoffset(v[0]));
        EXPECT_NE(v[0].text.find(says), std::string::npos) << all(v);
    }
}

// Two neighbouring letters swapped are one edit, as one letter wrong is.
TEST_F(Check, NearNamesOneSwapIsOneEdit)
{
    const std::vector<std::pair<const char*, const char*>> rows = {
        {"Ecs", "Esc"}, {"RC", "CR"}, {"FL", "LF"}, {"Shfit-f1", "Shift-f1"}, {"Alt-7f", "Alt-f7"},
        // a letter left out is one edit too, two of them two
        {"Es", "Esc"}, {"Shf-f1", "Shift-f1"},
    };
    for (auto [typed, meant] : rows)
        EXPECT_EQ(nearname(typed), meant) << typed;
}

// The byte after the header is the first key: a tab there is the key
// stream's warning, not a shift of the header.
TEST_F(Check, TabAsTheFirstKeyIsAKeyWarning)
{
    auto v = checktext(b(head() + "\tab"));
    EXPECT_EQ(all(v), "f.asc:2:39: warning: a tab here is 2 blanks; write {TAB} for the key\n");
    v = checktext(b(head().substr(1) + "\tab"));  // the byte before it: the header's
    ASSERT_EQ(v.size(), 1u) << all(v);
    EXPECT_EQ(v[0].kind, chkheader);
}

// What a numeric token reads, as its finding tells it: "0x" alone is the
// number 0 and nothing of it is ignored.
TEST_F(Check, HexPrefixAloneIsTheNumberZero)
{
    const std::string h = head();
    struct row {
        std::string token, says;  // says: "" for no finding
    };
    const std::vector<row> rows = {
        {"{0x}", ""},
        {"{0x0}", ""},
        {"{0xg}", "f.asc:2:39: warning: {0xg}: only '0x' is read as the number (0); 'g' is ignored\n"},
        {"{0x1FF}", "f.asc:2:39: warning: {0x1FF}: only '0x1F' is read as the number (31); 'F' is ignored\n"},
    };
    for (const row& w : rows)
        EXPECT_EQ(all(checktext(b(h + w.token))), w.says) << w.token;
}

// What each finding is, error or warning, where the kind alone does not
// tell it; and a place told at a token's "{" though its second byte is
// the one meant.
TEST_F(Check, SeverityAndPlaceOfHeaderAndKeyFindings)
{
    const std::string h = head();
    struct row {
        const char* what;
        std::vector<finding> v;
        bool error;
        uint32_t line, col;
        const char* says;
    };
    const std::vector<row> rows = {
        {"no line break after the mode token", checktext(b(std::string(61, ' ') + "{AUTOCR}" + std::string(38, ' ') + "abc")),
         false, 1, 70, "tolvenka M breaks the line here"},
        {"an extended key of scan code 0", checkmac(macro(std::string("ab\0\0c", 5)), 110), false, 1, 103,
         "the extended key with scan code 0 at offset 102"},
        {"a key over the end of the output", checktext(b(h + std::string(9899, 'k') + "{f1}")), true, 2, 39 + 9899,
         "the macro passes the 10,000 bytes"},
        {"a byte 0 in the header zone", checktext(b(h.substr(0, 5) + '\0' + h.substr(6) + "abc")), false, 1, 6,
         "from here the header zone is not as tolvenka M writes it"},
    };
    for (const row& w : rows) {
        bool hit = false;
        for (const finding& f : w.v)
            if (f.text.find(w.says) != std::string::npos) {
                hit = true;
                EXPECT_EQ(f.error, w.error) << w.what;
                EXPECT_EQ(f.line, w.line) << w.what;
                EXPECT_EQ(f.col, w.col) << w.what;
            }
        EXPECT_TRUE(hit) << w.what << "\n" << all(w.v);
    }
}

// The ends of what a text can be: a token the file's end closes in the
// header zone takes the characters to that end; a text too large for
// tolvenka is told its size and nothing more.
TEST_F(Check, TextsAtTheirEnds)
{
    auto v = checktext(b(std::string(61, ' ') + "{AUTOCR}\r\n" + std::string(10, ' ') + "{Ctrl-A"));
    EXPECT_NE(all(v).find("f.asc:2:11: error: {Ctrl-A in the header zone (text position 0 to 98) is read as the "
                          "one header byte 0, not as a key or as its characters: the key stream shifts 6 bytes "
                          "earlier\n"),
              std::string::npos)
        << all(v);
    v = checktext(b(head() + "{F1}" + std::string(65536, '\t')));
    EXPECT_EQ(all(v), "f.asc:1:1: error: the file has 65649 bytes; tolvenka reads no file of 65,536 bytes or more\n");
}

// Against the macro file it was made from, a header that would shift the key stream is an error, at
// any length of the text; an edit of the header's bytes in place is not.
TEST_F(Check, HeaderThatWouldShiftAgainstItsMacroFile)
{
    const std::string line1 = "Invoice" + std::string(54, ' ') + "{AUTOCR}\r\n";
    const std::string keys = "hello{CR}\r\nworld, and some more keys to pass the header's length\r\n";
    const bytes was = readof(line1 + std::string(38, ' ') + "\r\n" + keys);
    const struct {
        const char* what;
        std::string text;
        const char* says;  // the error's start, empty when none
    } cases[] = {
        {"as it was", line1 + std::string(38, ' ') + "\r\n" + keys, ""},
        {"a byte edited in place", "Receipt" + line1.substr(7) + std::string(37, ' ') + "x\r\n" + keys, ""},
        {"line 2's blanks trimmed", line1 + "\r\n" + keys, "f.asc:2:1: error: the header would shift"},
        {"some of them", line1 + std::string(30, ' ') + "\r\n" + keys, "f.asc:2:31: error: the header would shift"},
        {"a blank more on line 2: a key", line1 + std::string(39, ' ') + "\r\n" + keys, ""},
        {"a character more on line 1", "I" + line1 + std::string(38, ' ') + "\r\n" + keys,
         "f.asc:1:63: error: {AUTOCR} gives header byte 62"},
        {"two backslashes in line 1, long", "Inv\\\\" + line1.substr(5) + std::string(38, ' ') + "\r\n" + keys,
         "f.asc:1:62: error: {AUTOCR} gives header byte 57"},
        {"two backslashes in line 1, short", "Inv\\\\" + line1.substr(5) + std::string(38, ' ') + "\r\nab",
         "f.asc:1:62: error: {AUTOCR} gives header byte 57"},
        {"too short for a header", line1 + "ab", "f.asc:2:2: error: the text converts to 64 bytes"},
    };
    for (const auto& c : cases) {
        const std::string found = all(checktext(b(c.text), trigalt, was));
        const std::string shift = all(headershift(b(c.text), trigalt, was));
        if (!*c.says) {
            EXPECT_EQ(found.find("error"), std::string::npos) << c.what << "\n" << found;
            EXPECT_EQ(shift, "") << c.what;
            continue;
        }
        EXPECT_NE(found.find(c.says), std::string::npos) << c.what << "\n" << found;
        // the shift alone: no finding of another kind, and one whenever the header moves
        EXPECT_EQ(shift.find("warning"), std::string::npos) << c.what << "\n" << shift;
        EXPECT_NE(shift.find("error"), std::string::npos) << c.what;
        EXPECT_TRUE(std::strstr(c.says, "gives header byte") || found.find(shift) != std::string::npos) << c.what;
    }
    // the edit in place is told, from the header's first byte
    EXPECT_NE(all(checktext(b(cases[1].text), trigalt, was))
                  .find("f.asc:1:1: warning: header bytes 0 to 3 are not the macro file's (byte 0 is 82 ('R') where "
                        "the macro file has 73 ('I'))"),
              std::string::npos)
        << all(checktext(b(cases[1].text), trigalt, was));
    // without the macro file, the text alone
    EXPECT_EQ(headershift(b(line1 + "\r\n" + keys), trigalt, {}).size(), 0u);
}

// Raw bytes among the keys that the text does not show as keys are told where they are, with the key
// meant; the header's raw bytes, 127, tabs and line ends are not.
TEST_F(Check, RawBytesAmongTheKeys)
{
    const struct {
        std::string keys;
        std::string says;  // the one finding, "" for none
    } cases[] = {
        {"a\x1b" "b", "f.asc:2:40: warning: a raw control byte 27 is typed as the key {Esc}, unseen in the text: write {Esc}\n"},
        {"ab\x07", "f.asc:2:41: warning: a raw control byte 7 is typed as the key {BEL}, unseen in the text: write {BEL}\n"},
        {"a"s + '\0' + ";", "f.asc:2:40: warning: a raw control byte 0 is typed as the key {000}, unseen in the text: write {000}\n"},
        {"caf\xc3\xa9!", "f.asc:2:42: warning: the raw UTF-8 character '\xc3\xa9' is read as 2 keys, {195}{169}: write {130} "
                          "for the key \xc3\xa9 of code page 437\n"},
        {"\xe2\x82\xac", "f.asc:2:39: warning: the raw UTF-8 character '\xe2\x82\xac' is read as 3 keys, {226}{130}{172}\n"},
        {"\xf0\x9f\x98\x80!", "f.asc:2:39: warning: the raw UTF-8 character '\xf0\x9f\x98\x80' is read as 4 keys, "
                               "{240}{159}{152}{128}\n"},
        {"\xc2\x9b" "1m", "f.asc:2:39: warning: the raw UTF-8 character is read as 2 keys, {194}{155}\n"},
        {"ab\rcd", "f.asc:2:41: warning: a CR alone in mid-line is dropped when read: write {CR} for the key\n"},
        {"a\x7f" "b\xc3", ""},
        {"\xf5\x80\x80\x80 \xc1\xbf \xe2\x82", ""},  // no UTF-8: bytes that begin no character, or too few
        {"ab\r\ncd\nef\r\n", ""},
    };
    for (const auto& c : cases) {
        const std::string found = all(checktext(b(head() + c.keys)));
        EXPECT_EQ(found, c.says) << c.keys;
    }
    // raw in the header: written so by design
    std::string h = head();
    h[3] = '\x1b';
    h[75] = '\x07';
    EXPECT_EQ(all(checktext(b(h + "ab"))), "");
}

// A raw "{" of a macro file that starts a key token when read back is a warning at its offset: the
// file converts, and the bytes come back otherwise.
TEST_F(Check, RawBraceOfAMacroFileIsAWarning)
{
    const auto v = checkmac(macro("a{f1}b"), trigalt);
    ASSERT_EQ(v.size(), 1u) << all(v);
    EXPECT_FALSE(v[0].error);
    EXPECT_EQ(v[0].col, 102u);
    EXPECT_NE(v[0].text.find("a raw '{' at offset 101 starts a key token: bytes 101 to 104 are read back as {f1}"),
              std::string::npos)
        << v[0].text;
}

// A tab right after a token, where a run of plain keys begins, is told as one elsewhere.
TEST_F(Check, TabAfterATokenIsTold)
{
    EXPECT_EQ(all(checktext(b(head() + "{f1}\tx"))), "f.asc:2:43: warning: a tab here is 6 blanks; write {TAB} for the key\n");
}

}  // namespace
