// The text form laid out by keys: read back as the writer's own text is,
// broken after each Enter; the one test of a macro file; the code page's
// characters against Python's own codec.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "convert.h"
#include "glyphs.h"
#include "testkit.h"

namespace {

using bytes = std::vector<uint8_t>;

// What the reader makes of a text.
bytes readof(const std::string& t)
{
    bytes out(t.size() + 1);
    struct none final : a2mwatch {
        void token(const a2mtoken&) override {}
        void marker(uint32_t, uint32_t) override {}
        void plain(uint32_t, uint32_t, uint32_t) override {}
    } w;
    const int32_t r = asciiscan(reinterpret_cast<const uint8_t*>(t.data()), uint32_t(t.size()), out.data(),
                                uint32_t(out.size()), w);
    out.resize(r < 0 ? 0 : size_t(r));
    return out;
}

std::string writeof(const bytes& m)
{
    std::string t(maxtext, '\0');
    convreset();
    const int16_t r = mactoascii(m.data(), t.data(), uint16_t(m.size()), maxtext);
    convreset();
    t.resize(r < 0 ? 0 : size_t(r));
    return t;
}

TEST(KeyLayout, ReadsBackAsTheWritersText)
{
    std::mt19937 rng(2027);
    int whole = 0;
    for (int round = 0; round < 3000; round++) {
        bytes m(rng() % 3 ? hdrlen + rng() % 900 : rng() % 130);
        for (size_t i = 0; i < m.size(); i++) {
            const unsigned r = rng() % 16;
            // header bytes a text form carries; raw backslashes and braces now and then
            m[i] = r < 9 ? uint8_t(32 + rng() % 95) : r < 11 ? 32 : r < 12 && i >= hdrlen ? 13
                 : r < 14 && i >= hdrlen ? uint8_t(1 + rng() % 255) : 'k';
            if (round % 4 && (m[i] == '\\' || m[i] == '{'))
                m[i] = 'q';
        }
        if (m.size() > modebyte)
            m[modebyte] = uint8_t(rng() % 2);
        const uint16_t trig = round % 2 ? trigalt : trigplain;
        std::string t;
        size_t keys = 0;
        ASSERT_TRUE(keylayout(m, trig, t, &keys));
        convreset();
        trigkey = trig;
        std::string w(maxtext, '\0');
        w.resize(size_t(mactoascii(m.data(), w.data(), uint16_t(m.size()), maxtext)));
        convreset();
        if (readof(w) != m)
            continue;  // a macro its text form does not bring back: the merge takes its bytes
        whole++;
        ASSERT_EQ(readof(t), m) << "round " << round << "\n" << t << "\n---\n" << w;
        // the header's lines are the writer's, the last one ended
        const std::string head = t.substr(0, keys);
        EXPECT_TRUE(w.starts_with(head) || (head.ends_with("\r\n") && w.starts_with(head.substr(0, keys - 2))))
            << "round " << round;
        for (size_t at = t.find("\r\n"); at != std::string::npos; at = t.find("\r\n", at + 2)) {
            const size_t from = t.rfind('\n', at - 1);
            EXPECT_LE(at - (from == std::string::npos ? 0 : from + 1), hardcol + 4) << t;
        }
    }
    EXPECT_GT(whole, 1000);
}

TEST(KeyLayout, LinesEndAfterEnterKeys)
{
    std::string h(100, ' ');
    h[modebyte] = 1;
    const std::string keys = "Dear Sir\rThank you for the letter.\r\nYours" + std::string(150, 'x') + " tail\r";
    bytes m(h.begin(), h.end());
    m.insert(m.end(), keys.begin(), keys.end());
    std::string t;
    size_t at = 0;
    ASSERT_TRUE(keylayout(m, trigalt, t, &at));
    EXPECT_EQ(t.substr(at), "Dear Sir{CR}\r\nThank you\r\n for the letter.{CR}\r\n{LF}\r\nYours" +
                                std::string(150, 'x') + "\r\n tail{CR}\r\n");
    EXPECT_EQ(t.substr(0, at), writeof(bytes(m.begin(), m.begin() + hdrlen)) + "\r\n");
    // a header alone: its lines, the last one ended, no marker
    ASSERT_TRUE(keylayout(bytes(m.begin(), m.begin() + hdrlen), trigalt, t));
    EXPECT_EQ(t, writeof(bytes(m.begin(), m.begin() + hdrlen)) + "\r\n");
    // a short file: the writer's text as it is
    ASSERT_TRUE(keylayout(bytes(m.begin(), m.begin() + 80), trigalt, t));
    EXPECT_EQ(t, writeof(bytes(m.begin(), m.begin() + 80)));
}

// A macro whose text passes what the writer writes has no layout: false, as mactoascii refuses it.
TEST(KeyLayout, NoLayoutPastTheWritersLimit)
{
    bytes m(hdrlen, ' ');
    m[modebyte] = 1;
    m.resize(60000, 1);  // {Ctrl-A} a byte
    std::string t = "untouched";
    EXPECT_FALSE(keylayout(m, trigalt, t));
    EXPECT_FALSE(glyphview(m, trigalt, true, t));
}

TEST(KeyLayout, WhatIsAMacroFile)
{
    bytes m(hdrlen, ' ');
    for (uint8_t mode : {0, 1, 2, 32})
        EXPECT_EQ(ismacro((m[modebyte] = mode, m)), mode <= 1) << int(mode);
    m[modebyte] = 1;
    EXPECT_FALSE(ismacro(bytes(m.begin(), m.end() - 1)));
    EXPECT_FALSE(ismacro(bytes{}));
}

// The table against the code page as Python's codec decodes it.
TEST(Glyphs, AreCodePage437)
{
    const std::string want = kit::popenread(
        "python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(128, 256)).decode(\"cp437\").encode())'");
    if (want.empty())
        GTEST_SKIP() << "no python3";
    std::string have;
    for (const char* g : glyphs)
        have += g;
    EXPECT_EQ(have, want);
}

// Typed keys of 128 to 255 shown as their characters; a host command's
// arguments stay numbers, and so do the header's bytes.
TEST(Glyphs, ShownForTypedKeysOnly)
{
    std::string h(100, ' ');
    h[modebyte] = 1;
    h[5] = char(130);
    // é, then Alt-f7 f3 and its two arguments, f8, ░ ╔, then f7 f3 é
    const bytes keys = {130, 0, 110, 0, 61, 130, 131, 0, 66, 176, 201, 0, 65, 0, 61, 130};
    bytes m(h.begin(), h.end());
    m.insert(m.end(), keys.begin(), keys.end());
    // the view is the text with those tokens replaced, its lines as they were
    auto swap = [](std::string t) {
        for (auto [from, to] : {std::pair{"{130}{Alt-f7}", "é{Alt-f7}"}, {"{176}{201}", "░╔"}, {"{f7}{f3}{130}", "{f7}{f3}é"}})
            t.replace(t.find(from), std::strlen(from), to);
        return t;
    };
    std::string t, k;
    ASSERT_TRUE(glyphview(m, trigalt, false, t));
    EXPECT_EQ(t, swap(writeof(m)));
    ASSERT_TRUE(glyphview(m, trigalt, true, k));
    ASSERT_TRUE(keylayout(m, trigalt, t));
    // by keys, the same lines: a break may stand between the tokens swapped
    auto joined = [](std::string s) {
        std::erase(s, '\r');
        std::erase(s, '\n');
        return s;
    };
    EXPECT_EQ(joined(k), swap(joined(t)));
    EXPECT_EQ(std::count(k.begin(), k.end(), '\n'), std::count(t.begin(), t.end(), '\n'));
    // with -qkey {f7} opens the command, and the last one is an argument
    ASSERT_TRUE(glyphview(m, trigplain, false, t));
    EXPECT_NE(t.find("{Alt-f7}{f3}éâ{f8}"), std::string::npos) << t;
    EXPECT_TRUE(t.ends_with("░╔{f7}{f3}{130}")) << t;
    // 127 is a key written raw, no character of the code page
    m.resize(hdrlen);
    m.insert(m.end(), {'a', 127, 'b'});
    ASSERT_TRUE(glyphview(m, trigalt, true, t));
    EXPECT_TRUE(t.ends_with("a\x7f" "b\r\n")) << t;
}

}  // namespace

namespace {

using namespace std::string_literals;

// The lines of t.
std::vector<std::string> linesof(const std::string& t)
{
    std::vector<std::string> v;
    for (size_t from = 0; from < t.size();) {
        size_t lf = t.find('\n', from);
        lf = lf == std::string::npos ? t.size() : lf + 1;
        v.push_back(t.substr(from, lf - from));
        from = lf;
    }
    return v;
}

// A random key stream after a header of blanks: typed text with blanks and Enters, or any bytes.
bytes keystream(std::mt19937& rng, bool anybyte, size_t n)
{
    std::string h(100, ' ');
    h[modebyte] = 1;
    bytes m(h.begin(), h.end());
    const std::string typed = "abcdefghijklmnopqrstuvwxyz      ,.ABCDE0123";
    for (size_t i = 0; i < n; i++)
        m.push_back(anybyte ? uint8_t(rng() % 256)
                            : rng() % 40 == 0 ? '\r' : rng() % 12 == 0 ? uint8_t(rng() % 256) : typed[rng() % typed.size()]);
    return m;
}

// The layout's claim: one key inserted, deleted or changed changes at most two lines and adds at most
// two in 99 of 100 edits of a random key stream; the lines before and after it stay.
TEST(KeyLayout, OneKeyEditChangesAtMostTwoAndTwoLines)
{
    std::mt19937 rng(36);
    for (const bool anybyte : {false, true}) {
        int held = 0, runs = 0;
        for (int round = 0; round < 3000; round++) {
            const bytes a = keystream(rng, anybyte, 400 + rng() % 3000);
            bytes b = a;
            const size_t at = hdrlen + rng() % (a.size() - hdrlen);
            const uint8_t key = anybyte ? uint8_t(rng() % 256) : uint8_t('a' + rng() % 26);
            switch (rng() % 3) {
            case 0: b.insert(b.begin() + long(at), key); break;
            case 1: b.erase(b.begin() + long(at)); break;
            default: b[at] = key; break;
            }
            std::string ta, tb;
            if (!keylayout(a, trigalt, ta) || !keylayout(b, trigalt, tb))
                continue;
            const auto la = linesof(ta), lb = linesof(tb);
            size_t pre = 0, post = 0;
            while (pre < la.size() && pre < lb.size() && la[pre] == lb[pre])
                pre++;
            while (post < la.size() - pre && post < lb.size() - pre && la[la.size() - 1 - post] == lb[lb.size() - 1 - post])
                post++;
            runs++;
            held += la.size() - pre - post <= 2 && lb.size() - pre - post <= 2;
        }
        EXPECT_GT(runs, 2900);
        EXPECT_GE(held * 100, runs * 99) << (anybyte ? "any bytes: " : "typed: ") << held << " of " << runs;
    }
}

// A typed line's layout is its own: an edit of one typed line leaves the lines of every other as they
// were, so that two sides' edits of two typed lines are changes of different lines.
TEST(KeyLayout, AnEditLeavesOtherTypedLinesAsTheyAre)
{
    std::mt19937 rng(36);
    // the typed lines' layout lines, the n-th typed line's taken out
    auto others = [](const bytes& m, size_t n) {
        std::string t;
        size_t keys = 0;
        EXPECT_TRUE(keylayout(m, trigalt, t, &keys));
        std::vector<std::string> r;
        size_t line = 0;
        for (const std::string& l : linesof(t.substr(keys))) {
            if (line != n)
                r.push_back(l);
            line += enterline(l);
        }
        return r;
    };
    for (int round = 0; round < 2000; round++) {
        std::vector<std::string> keys(2 + rng() % 6);
        for (std::string& l : keys)
            for (size_t n = 1 + rng() % 40; n-- > 0;)
                l += "abcdefghij ,."[rng() % 13];
        const size_t n = rng() % keys.size();
        std::vector<std::string> edited = keys;
        edited[n].insert(rng() % edited[n].size(), 1, " x;"[rng() % 3]);
        auto mac = [](const std::vector<std::string>& k) {
            std::string m(hdrlen, ' ');
            m[61] = 1;
            for (const std::string& l : k)
                m += l + "\r";
            return bytes(m.begin(), m.end());
        };
        EXPECT_EQ(others(mac(keys), n), others(mac(edited), n)) << round;
    }
}

// Two raw backslashes that the writer's text keeps apart on two lines come back from the layout too.
TEST(KeyLayout, RawBackslashesComeBackWhereTheWritersTextDoes)
{
    std::string h(100, ' ');
    h[modebyte] = 1;
    for (size_t lead = 60; lead < 75; lead++) {
        const std::string keys = std::string(lead, 'x') + "\\\\zz";
        bytes m(h.begin(), h.end());
        m.insert(m.end(), keys.begin(), keys.end());
        std::string t;
        ASSERT_TRUE(keylayout(m, trigalt, t));
        if (readof(writeof(m)) == m) {
            EXPECT_EQ(readof(t), m) << lead;
        }
        EXPECT_TRUE(t.ends_with("\r\n")) << lead;
    }
}

// Where the lines break: exact layouts of the keys after a header of blanks (raw braces and
// backslashes make a text the merge does not take, but the layout is still the reader's).
TEST(KeyLayout, BreaksWhereTheRulesSay)
{
    const std::string ys(hardcol - 6, 'y'), y10(10, 'y'), xs(hardcol + 10, 'x');
    const struct {
        std::string keys, want;
    } cases[] = {
        // past hardcol a word with no blank or token breaks; the last line ends
        {xs, std::string(hardcol, 'x') + "\r\n" + std::string(10, 'x') + "\r\n"},
        // else a full line breaks at its last blank or token, a blank before it marked at the line's end
        {ys + " \0;"s + y10, ys + " \\\\\r\n{f1}" + y10 + "\r\n"},
        {ys + " " + y10, ys + "\r\n " + y10 + "\r\n"},
        // a break where the three bytes before a blank choose it, and none at the hit right after a hit
        {"xxx xxx xxx", "xxx\r\n xxx xxx\r\n"},
        // an Enter token ends the raw brace's token as the reader reads it: the line ends after it
        {"{\r}z", "{{CR}\r\n}z\r\n"},
        // no break inside a raw brace, even past hardcol
        {"{" + xs + "}", "{" + xs + "}\r\n"},
        // two raw backslashes never side by side, where the reader takes them for a marker
        {"a\\\\\\b", "a\\\r\n\\\r\n\\b\r\n"},
    };
    std::string h(100, ' ');
    h[modebyte] = 1;
    for (const auto& c : cases) {
        bytes m(h.begin(), h.end());
        m.insert(m.end(), c.keys.begin(), c.keys.end());
        std::string t;
        size_t at = 0;
        ASSERT_TRUE(keylayout(m, trigalt, t, &at));
        EXPECT_EQ(t.substr(at), c.want);
    }
}

}  // namespace
