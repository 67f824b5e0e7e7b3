// The keyboard's decoder over bytes as a terminal sends them, with the
// pauses between them that a pseudo-terminal cannot place exactly.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "host_keys.h"

using namespace tolvenka;

namespace {

// Bytes in chunks: the first there at once, each later one after a pause
// (a read with a time limit sees the time pass once), the end after the
// last.
struct chunks : host::bytesource {
    std::string buf;
    std::deque<std::string> later;
    bool paused = false;
    explicit chunks(std::vector<std::string> parts) : later(parts.begin(), parts.end())
    {
        buf = later.front();
        later.pop_front();
    }
    int get(int ms) override
    {
        while (buf.empty()) {
            if (later.empty())
                return -1;
            if (ms >= 0 && !paused) {
                paused = true;
                return -2;
            }
            paused = false;
            buf = later.front();
            later.pop_front();
        }
        uint8_t c = uint8_t(buf[0]);
        buf.erase(0, 1);
        return c;
    }
    void unget(const uint8_t* b, int n) override { buf.insert(0, reinterpret_cast<const char*>(b), size_t(n)); }
};

// Every code console input would answer, key after key, to the end.
std::vector<int> decodeall(chunks in, bool tty = true)
{
    std::vector<int> got;
    uint8_t c[2];
    while (int n = host::nextkey(in, true, tty, c))
        got.insert(got.end(), c, c + n);
    return got;
}

TEST(HostKeys, PausesSplitSequencesIntoKeys)
{
    struct {
        std::vector<std::string> in;
        std::vector<int> want;
    } cases[] = {
        {{"\x1b[A"}, {0, 72}},
        {{"\x1bO5P"}, {0, 94}},  // SS3 with a modifier: Ctrl-F1
        {{"\x1bQ"}, {0, 16}},    // Alt and a capital
        {{"\x1b", "[A"}, {27, '[', 'A'}},  // Esc alone, then keys
        {{"\x1b[", "A"}, {27, '[', 'A'}},  // a sequence that did not come whole
        {{"\x1b[1;5", "D"}, {27, '[', '1', ';', '5', 'D'}},
        {{"\x1b[[", "B"}, {27, '[', '[', 'B'}},
        {{"\x1bO"}, {27, 'O'}},  // the end of the input inside a sequence
        {{"\x1b[" + std::string(20, '1') + "Az"}, {'z'}},  // too long for a key: dropped whole
        {{"\x1b\x1b[B"}, {27, 0, 80}},
    };
    for (auto& c : cases)
        EXPECT_EQ(decodeall(chunks(c.in)), c.want) << testing::PrintToString(c.in);
}

TEST(HostKeys, DelIsBackspaceAtATerminalOnly)
{
    EXPECT_EQ(decodeall(chunks({"\x7f"}), true), std::vector<int>{8});
    EXPECT_EQ(decodeall(chunks({"\x7f"}), false), std::vector<int>{127});
}

TEST(HostKeys, StatusTakesOnlyWhatHasCome)
{
    chunks in({"", "a"});
    uint8_t c[2];
    EXPECT_EQ(host::nextkey(in, false, true, c), 0);
    ASSERT_EQ(host::nextkey(in, false, true, c), 1);
    EXPECT_EQ(c[0], 'a');
    EXPECT_EQ(host::nextkey(in, false, true, c), 0);  // the end
}

// Ctrl and Alt at once is the Alt key, as the PC's BIOS gave it: Alt wins.
TEST(HostKeys, CtrlAltIsTheAltKey)
{
    struct {
        const char* in;
        std::vector<int> want;
    } cases[] = {
        {"\x1b[1;7A", {0, 152}}, {"\x1b[1;7B", {0, 160}}, {"\x1b[1;7C", {0, 157}}, {"\x1b[1;7D", {0, 155}},
        {"\x1b[3;7~", {0, 163}}, {"\x1b[2;7~", {0, 162}}, {"\x1b[1;8A", {0, 152}}, {"\x1b[1;5A", {0, 141}},
        {"\x1b[3;5~", {0, 147}}, {"\x1b[3;3~", {0, 163}},
    };
    for (auto& c : cases)
        EXPECT_EQ(decodeall(chunks({c.in})), c.want) << testing::PrintToString(std::string(c.in));
}

// Each modifier of a key as the terminal sends it; and sequences of no key
// of ours, dropped whole: an intermediate byte, five parameters, and one
// too long to keep though its numbers would name a key.
TEST(HostKeys, ModifiersAndSequencesOfNoKey)
{
    struct {
        std::string in;
        std::vector<int> want;
    } cases[] = {
        {"\x1b[1;2C", {0, 77}},     {"\x1b[1;5C", {0, 116}}, {"\x1b[1;3C", {0, 157}}, {"\x1b[2;5~", {0, 146}},
        {"\x1b[2;2~", {0, 82}},     {"\x1bZ", {0, 44}},      {"\x1bz", {0, 44}},      {"\x1b" "A", {0, 30}},
        {"\x1b[?1Az", {'z'}},       {"\x1b[1;1;1;1;1Az", {'z'}},
        {"\x1b[1;" + std::string(16, '0') + "5Az", {'z'}},
    };
    for (auto& c : cases)
        EXPECT_EQ(decodeall(chunks({c.in})), c.want) << testing::PrintToString(c.in);
}

}  // namespace
