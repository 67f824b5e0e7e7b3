// A macro file written as text and read back.
#include <random>
#include <string>

#include "a2mfix.h"

using namespace tolvenka;

using namespace a2m;

namespace {

using RoundTrip = fixture;

// The text form of mac, written from the starting state of a run.
bytes textof(const bytes& mac, uint16_t tk)
{
    trigkey = tk;
    incommand = numleft = 0;
    std::vector<char> t(32767);
    int16_t r = mactoascii(mac.data(), t.data(), uint16_t(mac.size()), uint16_t(t.size()));
    if (r < 0)
        return {};
    return bytes(t.begin(), t.begin() + r);
}

// Where two byte strings first differ, for the failure message.
size_t firstdiff(const bytes& a, const bytes& b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        i++;
    return i;
}

// A random macro file together with the bytes its text form reads back as.
// The writer's host-command state is followed, so that it is known which
// bytes the text shows raw; raw bytes that would read back as something
// else are not generated, except the header byte 0 (read back as 32) and
// the extended key 0 (read back as the single byte 0), whose expected
// bytes are changed instead.
struct macgen {
    std::mt19937& rng;
    uint16_t tk;
    bytes mac, want;
    bool bs = false;  // the item before was a raw backslash

    unsigned below(unsigned n) { return unsigned(rng() % n); }

    void same(uint8_t c)
    {
        mac.push_back(c);
        want.push_back(c);
    }

    // A byte the text shows as itself.
    uint8_t rawbyte(uint8_t lo, uint8_t hi, bool last)
    {
        for (;;) {
            auto c = uint8_t(lo + below(hi - lo + 1u));
            if (c == '{' || c == '\t' || c == '\r' || c == '\n')
                continue;
            if (c == '\\' && bs)
                continue;
            if (c == 0x1A && last)  // a trailing Ctrl-Z is not part of a text
                continue;
            bs = c == '\\';
            return c;
        }
    }

    void header(unsigned n, bool last)
    {
        for (unsigned p = 0; p < n; p++) {
            if (p == 61) {
                if (below(3) != 0) {
                    same(uint8_t(below(2)));  // the mode token
                    bs = false;
                } else {
                    same(rawbyte(2, 255, last && p == n - 1));  // no mode name
                }
                continue;
            }
            if (below(8) == 0) {
                mac.push_back(0);
                want.push_back(' ');
                bs = false;
                continue;
            }
            same(rawbyte(1, 255, last && p == n - 1));
        }
    }

    uint8_t scancode()
    {
        static const uint8_t state[] = {61, 62, 66, 110, 65, 0};
        if (below(3) == 0)
            return state[below(sizeof state)];
        if (below(4) == 0)
            return uint8_t(133 + below(123));  // no name: written as numbers
        return uint8_t(below(133));
    }

    void keys(unsigned n)
    {
        hoststate h{};
        while (mac.size() < 100 + n) {
            bool isbs = false;
            if (h.left > 0) {
                same(uint8_t(below(256)));  // an argument byte: any value
                h.left--;
            } else {
                switch (below(5)) {
                case 0:
                case 1: {
                    uint8_t c = rawbyte(32, 127, false);
                    isbs = c == '\\';
                    same(c);
                    break;
                }
                case 2:
                    same(uint8_t(1 + below(31)));
                    break;
                case 3:
                    same(uint8_t(128 + below(128)));
                    break;
                default: {
                    uint8_t s = scancode();
                    mac.push_back(0);
                    mac.push_back(s);
                    want.push_back(0);
                    if (s != 0)  // {0-error} reads back as the single byte 0
                        want.push_back(s);
                    steer(h, s, tk);
                }
                }
            }
            bs = isbs;
        }
        if (h.left == 0 && below(8) == 0)
            same(0);  // a lone 0 at the end, written {000}
    }

    macgen(std::mt19937& r, uint16_t t) : rng(r), tk(t)
    {
        if (below(10) == 0) {
            header(below(101), true);  // all header, maybe shorter
        } else {
            unsigned n = below(4) == 0 ? below(20) : below(3000);
            header(100, n == 0);
            keys(n);
        }
    }
};

TEST_F(RoundTrip, RandomMacrosComeBack)
{
    std::mt19937 rng(31337);
    for (uint16_t tk : {uint16_t(110), uint16_t(65)}) {
        for (int k = 0; k < 1500; k++) {
            macgen g(rng, tk);
            bytes text = textof(g.mac, tk);
            ASSERT_FALSE(text.empty() && !g.mac.empty()) << "text form did not fit, case " << k;
            result res = run(text);
            ASSERT_EQ(res.r, int16_t(g.want.size())) << "trigkey " << tk << " case " << k;
            ASSERT_EQ(res.out, g.want) << "trigkey " << tk << " case " << k << ", first difference at "
                                       << firstdiff(res.out, g.want);
            EXPECT_EQ(res.notes, "");
            EXPECT_EQ(res.tones, 0u);
        }
    }
}

// The exceptions of the round trip: what the text form shows raw reads
// back as what it looks like.
TEST_F(RoundTrip, ListedExceptions)
{
    bytes hdr(100, 'h');
    hdr[61] = 1;
    auto with = [&hdr](size_t at, const std::string& s) {
        bytes m = hdr;
        std::copy(s.begin(), s.end(), m.begin() + long(at));
        return m;
    };
    auto without = [&hdr](size_t at, size_t n, const bytes& put = {}) {
        bytes m = hdr;
        m.erase(m.begin() + long(at), m.begin() + long(at + n));
        m.insert(m.begin() + long(at), put.begin(), put.end());
        return m;
    };
    auto plus = [](bytes a, const bytes& keys) {
        a.insert(a.end(), keys.begin(), keys.end());
        return a;
    };
    const struct {
        const char* what;
        bytes mac, back;
    } cases[] = {
        {"header byte 0 becomes 32", with(5, std::string(1, '\0')), with(5, " ")},
        {"header CR dropped", with(5, "\r"), without(5, 1)},
        {"header LF dropped", with(5, "\n"), without(5, 1)},
        {"raw { in the header starts a token", with(5, "{CR}"), without(5, 4, {0})},
        {"raw backslash pair takes two more", with(5, "\\\\xy"), without(5, 4)},
        {"header tab becomes spaces", with(5, "\t"), without(5, 1, bytes(3, ' '))},
        {"extended key 0 becomes one byte", plus(hdr, {0, 0, 'a'}), plus(hdr, {0, 'a'})},
        {"raw { among the keys", plus(hdr, {'{', 'C', 'R', '}'}), plus(hdr, {13})},
        {"two backslash keys", plus(hdr, {'a', '\\', '\\', 'b', 'c', 'd'}), plus(hdr, {'a', 'd'})},
        {"trailing Ctrl-Z of a header-only file", bytes{'a', 'b', 0x1A}, bytes{'a', 'b'}},
        {"mode byte 0 stays", with(61, std::string(1, '\0')), with(61, std::string(1, '\0'))},
        {"names of no key", plus(hdr, {0, 133, 0, 255, 0}), plus(hdr, {0, 133, 0, 255, 0})},
    };
    for (const auto& c : cases) {
        bytes text = textof(c.mac, 110);
        ASSERT_FALSE(text.empty()) << c.what;
        EXPECT_EQ(run(text).out, c.back) << c.what;
    }
}

// A host command's argument bytes are numbers whatever their value.
TEST_F(RoundTrip, HostCommandArguments)
{
    bytes mac(100, ' ');
    mac[61] = 0;
    for (unsigned v = 0; v < 256; v++) {
        const uint8_t cmd[] = {0, 110, 0, 61, uint8_t(v), uint8_t(255 - v), 0, 62, uint8_t(v), 0, 66};
        mac.insert(mac.end(), std::begin(cmd), std::end(cmd));
    }
    bytes text = textof(mac, 110);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(run(text).out, mac);
}

}  // namespace
