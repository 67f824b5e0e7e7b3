#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "convert.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr uint8_t guardbyte = 0xA5;
constexpr size_t guardlen = 64;

// Converts in with capacity cap into a buffer with a guard region right
// after cap; fails the test if anything was stored at or beyond cap.
// Answers the text, or "<-1>" for a text that did not fit.
std::string conv(const bytes& in, uint16_t cap = 10000)
{
    std::vector<char> buf(size_t(cap) + guardlen, char(guardbyte));
    int16_t r = mactoascii(in.data(), buf.data(), uint16_t(in.size()), cap);
    for (size_t i = cap; i < buf.size(); i++)
        if (uint8_t(buf[i]) != guardbyte) {
            ADD_FAILURE() << "stored at " << i << " beyond cap " << cap;
            break;
        }
    if (r < 0) {
        EXPECT_EQ(r, -1);
        return "<-1>";
    }
    EXPECT_LE(r, cap);
    return std::string(buf.data(), size_t(r));
}

// A header of 100 'h': its text is 69 'h', CR LF, 31 'h'; the key stream
// then goes on on that line of 31 characters.
const std::string hdrtext = std::string(69, 'h') + "\r\n" + std::string(31, 'h');

bytes cat(bytes a, const bytes& b)
{
    for (uint8_t c : b)
        a.push_back(c);
    return a;
}

bytes withhdr(const bytes& stream) { return cat(bytes(100, 'h'), stream); }

// The text of the key stream alone, after the 'h' header.
std::string body(const bytes& stream, uint16_t cap = 10000)
{
    std::string t = conv(withhdr(stream), cap);
    if (t.compare(0, hdrtext.size(), hdrtext) != 0)
        return "<header changed: " + t + ">";
    return t.substr(hdrtext.size());
}

class Mactoascii : public testing::Test {
protected:
    void SetUp() override { convreset(); }
    void TearDown() override { SetUp(); }
};

TEST_F(Mactoascii, EmptyInputWritesNothing)
{
    char buf[8];
    std::memset(buf, guardbyte, sizeof buf);
    EXPECT_EQ(mactoascii(nullptr, buf, 0, sizeof buf), 0);
    for (char c : buf)
        EXPECT_EQ(uint8_t(c), guardbyte);
    // even with no room at all
    EXPECT_EQ(mactoascii(nullptr, buf, 0, 0), 0);
}

TEST_F(Mactoascii, Header)
{
    struct hcase {
        const char* what;
        bytes in;
        std::string want;
    };
    bytes zeros(100, 0);
    bytes autocr = zeros, manual = zeros, mode2 = zeros, raw = zeros;
    autocr[61] = 1;
    mode2[61] = 2;
    raw[3] = 200;
    raw[4] = '{';
    raw[5] = 13;
    raw[6] = 10;
    raw[7] = 9;
    bytes short62(62, 0);
    short62[61] = 1;
    bytes blank68(100, 'h'), zero68(100, 'h');
    blank68[68] = 32;
    zero68[68] = 0;

    const hcase cases[] = {
        {"AUTOCR ends the first line at 69", autocr,
         std::string(61, ' ') + "{AUTOCR}\r\n" + std::string(38, ' ')},
        {"MANUALCR makes it 71", manual,
         std::string(61, ' ') + "{MANUALCR}\r\n" + std::string(38, ' ')},
        {"mode 2 is a raw byte", mode2,
         std::string(61, ' ') + '\2' + std::string(7, ' ') + "\r\n" + std::string(31, ' ')},
        {"raw bytes, CR LF counted as characters", raw,
         std::string(3, ' ') + "\xC8{\r\n\t" + std::string(53, ' ') + "{MANUALCR}\r\n" +
             std::string(38, ' ')},
        {"50 bytes: no mode byte, no key stream", bytes(50, 0), std::string(50, ' ')},
        {"62 bytes: the mode token and its break", short62,
         std::string(61, ' ') + "{AUTOCR}\r\n"},
        {"header byte 32 ending a line is marked", blank68,
         std::string(68, 'h') + " \\\\\r\n" + std::string(31, 'h')},
        {"header byte 0 shown as a space is not", zero68,
         std::string(68, 'h') + " \r\n" + std::string(31, 'h')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(conv(c.in), c.want) << c.what;
}

TEST_F(Mactoascii, KeyStream)
{
    struct kcase {
        bytes stream;
        std::string want;
    };
    const kcase cases[] = {
        {{72, 105, 13, 0, 59}, "Hi{CR}{f1}"},
        {{0, 0}, "{0-error}"},
        {{127}, "\x7F"},
        {{128}, "{128}"},
        {{255, 200}, "{255}{200}"},
        {{9, 27, 31, 1, 26}, "{TAB}{Esc}{Ctrl--}{Ctrl-A}{Ctrl-Z}"},
        {{32, '{', '}', '\\', '\\'}, " {}\\\\"},
        {{0, 72, 0, 132, 0, 15}, "{UA}{Ctrl-<PgUp>}{Shift-Tab}"},
        // no name past 132: the two bytes as numbers
        {{0, 133, 0, 255, 'x'}, "{000}{133}{000}{255}x"},
        // a 0 with no scan code after it
        {{'a', 0}, "a{000}"},
        {{0}, "{000}"},
        // host commands
        {{0, 110, 0, 61, 5, 10, 0, 62, 27, 0, 66}, "{Alt-f7}{f3}{005}{010}{f4}{0x1B}{f8}"},
        {{0, 61, 5}, "{f3}{Ctrl-E}"},
        {{0, 62, 5}, "{f4}{Ctrl-E}"},
        {{0, 110, 0, 62, 0}, "{Alt-f7}{f4}{0x0}"},
        {{0, 110, 0, 61, 0, 61}, "{Alt-f7}{f3}{000}{061}"},
        {{0, 110, 0, 62, 0, 'a'}, "{Alt-f7}{f4}{0x0}a"},
        {{0, 110, 0, 61, 0, 62, 7}, "{Alt-f7}{f3}{000}{062}{BEL}"},
        {{0, 110, 0, 62, 10, 0, 62, 16, 0, 62, 255}, "{Alt-f7}{f4}{0xA}{f4}{0x10}{f4}{0xFF}"},
        {{0, 110, 0, 62, 0, 61, 9}, "{Alt-f7}{f4}{0x0}={TAB}"},
        {{0, 66, 0, 61, 1}, "{f8}{f3}{Ctrl-A}"},
        {{0, 110, 0, 110, 0, 61, 1, 2}, "{Alt-f7}{Alt-f7}{f3}{001}{002}"},
        {{0, 110, 0, 66, 0, 61, 1}, "{Alt-f7}{f8}{f3}{Ctrl-A}"},
        {{0, 110, 200, 0, 61, 1, 2, 3}, "{Alt-f7}{200}{f3}{001}{002}{Ctrl-C}"},
        {{0, 110, 0, 61, 0, 66, 'z'}, "{Alt-f7}{f3}{000}{066}z"},
        {{0, 110, 0, 65, 0, 61, 1, 2}, "{Alt-f7}{f7}{f3}{001}{002}"},
    };
    for (const auto& c : cases) {
        SetUp();
        std::string in;
        for (uint8_t b : c.stream)
            in += std::to_string(b) + ' ';
        EXPECT_EQ(body(c.stream), c.want) << "stream " << in;
    }
}

TEST_F(Mactoascii, QkeyTrigger)
{
    trigkey = 65;
    EXPECT_EQ(body({0, 65, 0, 61, 1, 2, 0, 66}), "{f7}{f3}{001}{002}{f8}");
    SetUp();
    trigkey = 65;
    EXPECT_EQ(body({0, 110, 0, 61, 1, 2}), "{Alt-f7}{f3}{Ctrl-A}{Ctrl-B}");
}

TEST_F(Mactoascii, NumberForms)
{
    for (int v = 0; v < 256; v++) {
        SetUp();
        char dec[8], hex[8];
        std::snprintf(dec, sizeof dec, "{%03d}", v);
        std::snprintf(hex, sizeof hex, "{0x%X}", v);
        uint8_t b = uint8_t(v);
        EXPECT_EQ(body({0, 110, 0, 61, b, b}), std::string("{Alt-f7}{f3}") + dec + dec);
        EXPECT_EQ(body({0, 110, 0, 62, b}), std::string("{Alt-f7}{f4}") + hex);
    }
}

TEST_F(Mactoascii, ResetGivesTheSettingsOfAProgramStart)
{
    trigkey = 65;
    incommand = 1;
    numleft = 2;
    tabwidth = 3;
    keepctlz = 1;
    convreset();
    EXPECT_EQ(trigkey, 110);
    EXPECT_EQ(incommand, 0);
    EXPECT_EQ(numleft, 0);
    EXPECT_EQ(tabwidth, 8);
    EXPECT_EQ(keepctlz, 0);
}

TEST_F(Mactoascii, StateLivesForTheRunHexForOneCall)
{
    // an f3 cut short: its second argument is the next call's first byte
    EXPECT_EQ(body({0, 110, 0, 61, 5}), "{Alt-f7}{f3}{005}");
    EXPECT_EQ(incommand, 1);
    EXPECT_EQ(numleft, 1);
    EXPECT_EQ(body({7, 7}), "{007}{BEL}");
    EXPECT_EQ(numleft, 0);

    // an f4 at the very end: its argument comes next call, in decimal
    SetUp();
    EXPECT_EQ(body({0, 110, 0, 62}), "{Alt-f7}{f4}");
    EXPECT_EQ(body({27}), "{027}");
    EXPECT_EQ(incommand, 1);

    // the header never changes the state, whatever it holds
    SetUp();
    bytes hdr(100, 0);
    hdr[10] = 0;
    hdr[11] = 110;
    hdr[20] = 0;
    hdr[21] = 61;
    conv(hdr);
    EXPECT_EQ(incommand, 0);
    EXPECT_EQ(numleft, 0);
}

TEST_F(Mactoascii, LineBreaks)
{
    // the key stream's line starts with 31 header characters
    auto run = [](size_t na, const bytes& tail) { return cat(bytes(na, 'a'), tail); };
    const std::string a36(36, 'a'), a37(37, 'a');
    struct lcase {
        const char* what;
        bytes stream;
        std::string want;
    };
    const lcase cases[] = {
        {"68 characters: no break", run(37, {}), a37},
        {"69: a break", run(38, {}), a37 + "a\r\n"},
        {"the next line goes on", run(38, {'a'}), a37 + "a\r\na"},
        {"a blank key at 69 is marked", run(37, {32, 'b'}), a37 + " \\\\\r\nb"},
        {"a blank key at 68 is not", run(36, {32}), a36 + " "},
        {"{Alt-D} is scan code 32", run(37, {0, 32}), a37 + "{Alt-D}\\\\\r\n"},
        {"other tokens are not marked", run(37, {13}), a37 + "{CR}\r\n"},
        {"items are never split", run(36, {0, 132, 'x'}), a36 + "{Ctrl-<PgUp>}\r\nx"},
        {"a key of no name is one item", run(36, {0, 200, 'x'}), a36 + "{000}{200}\r\nx"},
        // 21 characters take the line to 52, {Alt-f7}{f3} to 64, {032} to 69
        {"the number {032} is marked", run(21, {0, 110, 0, 61, 32, 32}),
         std::string(21, 'a') + "{Alt-f7}{f3}{032}\\\\\r\n{032}"},
    };
    for (const auto& c : cases) {
        SetUp();
        EXPECT_EQ(body(c.stream), c.want) << c.what;
    }
}

TEST_F(Mactoascii, EveryLineButTheLastHoldsAtLeast69)
{
    std::mt19937 rng(7);
    bytes in(100, 'h');
    for (int i = 0; i < 3000; i++) {
        uint8_t c = uint8_t(rng());
        in.push_back(c == 10 || c == 13 ? 'x' : c);  // no raw CR LF to confuse the split
    }
    std::string t = conv(in, 32767);
    ASSERT_NE(t, "<-1>");
    size_t start = 0, lines = 0;
    for (size_t at; (at = t.find("\r\n", start)) != std::string::npos; start = at + 2) {
        size_t n = at - start;
        if (n >= 2 && t.compare(at - 2, 2, "\\\\") == 0 && n - 2 >= 69)
            n -= 2;  // the marker, when the line is long enough without it
        EXPECT_GE(n, 69u) << "line " << lines;
        EXPECT_LE(n, 68u + 13u) << "line " << lines;
        lines++;
    }
    EXPECT_GT(lines, 10u);
    EXPECT_LT(t.size() - start, 69u);
}

TEST_F(Mactoascii, Capacity)
{
    // exactly cap bytes fit; one byte less does not, and leaves the
    // host-command state as it was before the item that did not fit
    struct ccase {
        const char* what;
        bytes in;
        uint16_t need;
        uint16_t cmd = 0, left = 0;  // the state after the one byte less
        uint16_t trig = 110;
    };
    bytes autocr(62, 0);
    autocr[61] = 1;
    bytes blank69(69, 'h');
    blank69[68] = 32;
    const ccase cases[] = {
        {"raw characters", bytes(10, 'h'), 10},
        {"ends in a line break", bytes(69, 'h'), 71},
        {"ends in a marked line break", blank69, 73},
        {"ends in the mode token's break", autocr, 71},
        {"ends in a token", withhdr({0, 132}), 102 + 13},
        {"ends in a number", withhdr({200}), 102 + 5},
        {"ends in a hex number", withhdr({0, 110, 0, 62, 255}), 102 + 8 + 4 + 6, 1, 1},
        {"ends in a key of no name", withhdr({0, 250}), 102 + 10},
        {"ends in a lone 0", withhdr({0}), 102 + 5},
        {"ends in the trigger", withhdr({0, 110}), 102 + 8},
        {"ends in f3 in a command", withhdr({0, 110, 0, 61}), 102 + 8 + 4, 1},
        {"ends in the f8 that closes it", withhdr({0, 110, 0, 66}), 102 + 8 + 4, 1},
        {"ends in a trigger that takes arguments too", withhdr({0, 61}), 102 + 4, 0, 0, 61},
    };
    for (const auto& c : cases) {
        SetUp();
        trigkey = c.trig;
        std::string whole = conv(c.in, c.need);
        EXPECT_EQ(whole.size(), c.need) << c.what;
        for (uint16_t cap = 0; cap < c.need; cap++) {
            SetUp();
            trigkey = c.trig;
            EXPECT_EQ(conv(c.in, cap), "<-1>") << c.what << ", cap " << cap;
        }
        EXPECT_EQ(incommand, c.cmd) << c.what;
        EXPECT_EQ(numleft, c.left) << c.what;
    }
}

TEST_F(Mactoascii, DriversCapacityAndTheSignedResult)
{
    // 100 + 2000 bytes of 200: 69 + 2 + 31 + 10000 characters and breaks
    bytes big = withhdr(bytes(2000, 200));
    EXPECT_EQ(conv(big, 10000), "<-1>");
    // a text longer than the result can count is refused, not wrapped
    bytes huge = withhdr(bytes(10000, 200));
    std::vector<char> buf(65535);
    EXPECT_EQ(mactoascii(huge.data(), buf.data(), uint16_t(huge.size()), 65535), -1);
    bytes fits = withhdr(bytes(6000, 200));
    int16_t r = mactoascii(fits.data(), buf.data(), uint16_t(fits.size()), 65535);
    EXPECT_GT(r, 30000);
}

TEST_F(Mactoascii, InputIsNotChangedAndLenIsRespected)
{
    bytes in = withhdr({0, 110, 0, 61, 1, 2, 'x', 0});
    bytes copy = in;
    // the last byte (a 0) is left out: the stream ends at 'x'
    std::vector<char> buf(200);
    int16_t r = mactoascii(in.data(), buf.data(), uint16_t(in.size() - 1), 200);
    ASSERT_GT(r, 0);
    EXPECT_EQ(std::string(buf.data(), size_t(r)), hdrtext + "{Alt-f7}{f3}{001}{002}x");
    EXPECT_EQ(in, copy);
}

// Random macro files through random capacities: nothing is ever stored at
// or beyond cap, and a text that fits is the same text as with room to
// spare, while -1 comes only for a text that is longer than cap.
TEST_F(Mactoascii, RandomInputsNeverPassCap)
{
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; round++) {
        size_t n = rng() % 600;
        bytes in(n);
        int mix = round % 3;
        for (auto& b : in) {
            uint32_t x = rng();
            // weighted towards the bytes that steer the state
            if (mix == 0 && x % 4 == 0)
                b = uint8_t(std::array<int, 8>{0, 0, 110, 61, 62, 66, 32, 65}[x / 4 % 8]);
            else
                b = uint8_t(x >> 8);
        }
        uint16_t t0 = uint16_t(rng() % 2 ? 110 : 65);
        uint16_t c0 = uint16_t(rng() % 2), n0 = uint16_t(rng() % 3);

        trigkey = t0;
        incommand = c0;
        numleft = n0;
        std::string whole = conv(in, 32767);
        ASSERT_NE(whole, "<-1>");
        uint16_t c1 = incommand, n1 = numleft;

        uint16_t cap = uint16_t(rng() % (whole.size() + 20));
        trigkey = t0;
        incommand = c0;
        numleft = n0;
        std::string part = conv(in, cap);
        if (whole.size() <= cap) {
            EXPECT_EQ(part, whole) << "round " << round << " cap " << cap;
            EXPECT_EQ(incommand, c1);
            EXPECT_EQ(numleft, n1);
        } else {
            EXPECT_EQ(part, "<-1>") << "round " << round << " cap " << cap;
        }
        if (HasFailure())
            break;
    }
}

// Long plain runs, the longest tokens and host-command arguments, cut at
// every length and converted into every capacity near their text's size:
// the copies made 16 bytes at a time stop where the input or the buffer
// ends, and what the exact copies then add is the same text.
TEST_F(Mactoascii, EndsOfInputAndCapacityAmidFixedSizeCopies)
{
    bytes in(100, 'h');
    in[61] = 0;
    const std::string run = "a plain run well over sixteen keys ";
    const bytes keys = {0, 132, 0, 118, 0, 110, 0, 61, 7, 32, 0, 62, 255, 0, 66, 27, 200, 32, 32};
    for (int i = 0; i < 6; i++) {
        in.insert(in.end(), run.begin(), run.end());
        in = cat(in, keys);
    }
    for (size_t len = 100; len <= in.size(); len++) {
        const bytes cut(in.begin(), in.begin() + long(len));
        SetUp();
        const std::string whole = conv(cut, 32767);
        ASSERT_NE(whole, "<-1>");
        const uint16_t c1 = incommand, n1 = numleft;
        for (size_t cap = whole.size() > 40 ? whole.size() - 40 : 0; cap <= whole.size() + 40; cap++) {
            SetUp();
            const std::string part = conv(cut, uint16_t(cap));
            if (cap >= whole.size()) {
                EXPECT_EQ(part, whole) << "len " << len << " cap " << cap;
                EXPECT_EQ(incommand, c1) << "len " << len << " cap " << cap;
                EXPECT_EQ(numleft, n1) << "len " << len << " cap " << cap;
            } else {
                EXPECT_EQ(part, "<-1>") << "len " << len << " cap " << cap;
            }
        }
        if (HasFailure())
            break;
    }
    // the whole of it, read back in one piece
    SetUp();
    std::string t = conv(in, 32767);
    std::string flat;
    for (size_t i = 0; i < t.size(); i++) {
        if (t.compare(i, 4, "\\\\\r\n") == 0)
            i += 3;
        else if (t.compare(i, 2, "\r\n") == 0)
            i += 1;
        else
            flat += t[i];
    }
    const std::string item = run + "{Ctrl-<PgUp>}{Ctrl-<PgDn>}{Alt-f7}{f3}{007}{032}{f4}{0xFF}{f8}{Esc}{200}  ";
    std::string want = std::string(61, 'h') + "{MANUALCR}" + std::string(38, 'h');
    for (int i = 0; i < 6; i++)
        want += item;
    EXPECT_EQ(flat, want);
}

}  // namespace

struct itemlog final : m2awatch {
    std::vector<m2aitem> all;
    void item(const m2aitem& it) override { all.push_back(it); }
};

// The watched writer writes what the converter writes, leaves the same
// state, and its items cover the macro and the text end to end: each item
// where the one before ended, its line break after it.
TEST_F(Mactoascii, WatchedWriterTellsEveryItem)
{
    std::mt19937 rng(4242);
    for (int round = 0; round < 400; round++) {
        bytes in(rng() % 900);
        for (auto& b : in) {
            uint32_t x = rng();
            b = x % 3 == 0 ? uint8_t(std::array<int, 8>{0, 0, 110, 61, 62, 66, 32, 92}[x / 3 % 8]) : uint8_t(x >> 8);
        }
        if (in.size() > 61 && rng() % 2)
            in[61] = uint8_t(rng() % 2);
        const uint16_t cap = uint16_t(rng() % 4 == 0 ? rng() % 2000 : 32767);
        SetUp();
        const std::string want = conv(in, cap);
        const uint16_t c1 = incommand, n1 = numleft;

        SetUp();
        itemlog w;
        std::vector<char> buf(cap ? cap : 1);
        const int16_t r = macscan(in.data(), buf.data(), uint16_t(in.size()), cap, w);
        ASSERT_EQ(r < 0 ? std::string("<-1>") : std::string(buf.data(), size_t(r)), want) << "round " << round;
        EXPECT_EQ(incommand, c1);
        EXPECT_EQ(numleft, n1);

        uint32_t p = 0, o = 0;
        for (const m2aitem& it : w.all) {
            ASSERT_EQ(it.in, p) << "round " << round;
            ASSERT_EQ(it.at, o) << "round " << round;
            EXPECT_EQ(it.token, buf[o] == '{' && it.len > 1);
            p += it.bytes;
            o += it.len;
            const std::string brk(buf.data() + o, it.brk);
            EXPECT_TRUE(brk.empty() || brk == "\r\n" || brk == "\\\\\r\n") << "round " << round;
            o += it.brk;
        }
        if (r >= 0) {
            EXPECT_EQ(p, in.size()) << "round " << round;
            EXPECT_EQ(o, uint32_t(r)) << "round " << round;
        }
    }
}

// A fresh conversion takes its trigger key as given and starts with no
// host command open, whatever the run's state; it leaves that state alone.
TEST(Mactofresh, GivenTriggerFromAFreshState)
{
    bytes m(100, 'h');
    for (uint8_t b : {0, 65, 0, 61, 1, 2, 0, 66, 0, 110, 0, 61, 3})
        m.push_back(b);
    for (uint16_t trig : {trigalt, trigplain}) {
        convreset();
        trigkey = trig;
        const std::string want = conv(m);
        trigkey = trig == trigalt ? trigplain : trigalt;
        incommand = 1;
        numleft = 1;
        std::vector<char> t(10000);
        int16_t r = mactofresh(m.data(), t.data(), uint16_t(m.size()), uint16_t(t.size()), trig);
        ASSERT_GE(r, 0);
        EXPECT_EQ(std::string(t.data(), size_t(r)), want) << trig;
        EXPECT_EQ(trigkey, trig == trigalt ? trigplain : trigalt);
        EXPECT_EQ(incommand, 1);
        EXPECT_EQ(numleft, 1);
    }
    convreset();
}
