// The round trip: a macro file turned into its text form and read back
// gives the same bytes.  The text form has a few known exceptions (a header
// byte 0 comes back as a space, raw CR, LF, tab, Ctrl-Z and "{" in the
// header or as keys are read as what they look like, two raw backslashes in
// a row read as a line continuation, the extended key 0 comes back as one
// byte 0); the target first rewrites the input so that none of them arises,
// following the key stream's host-command state as the writer does, and then
// demands the bytes back exactly.
#include <cstdio>
#include <cstring>
#include <vector>

#include "convert.h"
#include "rt.h"
#include "targets.h"

using namespace tolvenka;

namespace {

constexpr size_t hdrlen = 100;
constexpr size_t modebyte = 61;

// The input with every byte that would meet an exception replaced.
std::vector<uint8_t> tame(const uint8_t* data, size_t size, uint16_t tk)
{
    std::vector<uint8_t> m(data, data + size);
    bool bs = false;  // the item before was a raw backslash
    auto raw = [&bs](uint8_t& c) {
        if (c == '{' || c == '\t' || c == '\r' || c == '\n' || c == 0x1A || (c == '\\' && bs))
            c = 'x';
        bs = c == '\\';
    };
    size_t p = 0;
    for (; p < size && p < hdrlen; p++) {
        if (p == modebyte && m[p] <= 1) {
            bs = false;
            continue;
        }
        if (m[p] == 0)
            m[p] = ' ';
        raw(m[p]);
    }
    bool cmd = false;
    unsigned left = 0;
    while (p < size) {
        uint8_t& c = m[p++];
        if (c == 0 && left == 0) {
            bs = false;
            if (p == size)
                break;
            uint8_t& s = m[p++];
            if (s == 0)
                s = 1;
            if (s == tk)
                cmd = true;
            if (s == 66)
                cmd = false;
            if (cmd && s == 61)
                left = 2;
            if (cmd && s == 62)
                left = 1;
        } else if (c >= 32 && c <= 127 && left == 0) {
            raw(c);
        } else {
            bs = false;
            if (left > 0)
                left--;
        }
    }
    return m;
}

}  // namespace

int fz_roundtrip(const uint8_t* data, size_t size)
{
    fzreset();
    if (size > 0xFFFF)
        return 0;
    for (uint16_t tk : {uint16_t(110), uint16_t(65)}) {
        std::vector<uint8_t> m = tame(data, size, tk);

        std::vector<char> text(32767);
        trigkey = tk;
        incommand = 0;
        numleft = 0;
        int16_t r = mactoascii(m.data(), text.data(), uint16_t(m.size()), uint16_t(text.size()));
        if (r < 0)
            continue;  // a text longer than a run can hold

        auto* t = static_cast<uint8_t*>(xalloc(uint16_t(r)));
        std::memcpy(t, text.data(), size_t(r));
        std::vector<uint8_t> back(0xFFFF);
        int16_t b = asciitomac(&t, back.data(), uint16_t(r), uint16_t(back.size()));
        xfree(t);

        if (b != int16_t(m.size()) || (!m.empty() && std::memcmp(back.data(), m.data(), m.size()) != 0)) {
            size_t at = 0;
            while (b >= 0 && at < m.size() && at < size_t(b) && back[at] == m[at])
                at++;
            std::fprintf(stderr, "round trip (trigkey %u): %zu bytes in, %d back, first difference at %zu\n",
                         tk, m.size(), b, at);
            fzfail("the text form read back gives other bytes");
        }
    }
    return 0;
}
