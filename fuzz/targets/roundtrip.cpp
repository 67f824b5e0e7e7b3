// The round trip: a macro file turned into its text form and read back
// gives the same bytes.  The text form has a few known exceptions (a header
// byte 0 comes back as a space, raw CR, LF, tab, Ctrl-Z and "{" in the
// header or as keys are read as what they look like, two raw backslashes in
// a row read as a line continuation, the extended key 0 comes back as one
// byte 0); the target first rewrites the input so that none of them arises,
// by the items the writer tells, and then demands the bytes back exactly.
#include <cstdio>
#include <cstring>
#include <vector>

#include "convert.h"
#include "rt.h"
#include "targets.h"

using namespace tolvenka;

namespace {

struct items final : m2awatch {
    std::vector<m2aitem> all;
    void item(const m2aitem& it) override { all.push_back(it); }
};

// The input with every byte that would meet an exception replaced, as the
// writer's items show them (no replacement steers a host command), cut
// where its text would pass what a run can answer.
std::vector<uint8_t> tame(const uint8_t* data, size_t size, uint16_t tk)
{
    std::vector<uint8_t> m(data, data + size);
    items w;
    std::vector<char> text(maxtext);
    trigkey = tk;
    incommand = numleft = 0;
    macscan(m.data(), text.data(), uint16_t(m.size()), maxtext, w);
    bool bs = false;  // the item before was a raw backslash
    size_t end = 0;
    for (const m2aitem& it : w.all) {
        uint8_t& c = m[it.in];
        end = it.in + it.bytes;
        if (it.bytes == 2 && m[it.in + 1] == 0)
            m[it.in + 1] = 1;
        if (it.token) {
            bs = false;
            continue;
        }
        if (c == 0)
            c = ' ';  // a header byte 0 is written as a space
        if (c == '{' || c == '\t' || c == '\r' || c == '\n' || c == 0x1A || (c == '\\' && bs))
            c = 'x';
        bs = c == '\\';
    }
    m.resize(end);
    return m;
}

}  // namespace

int fz_roundtrip(const uint8_t* data, size_t size)
{
    fzreset();
    if (size > 0xFFFF)
        return 0;
    for (uint16_t tk : {trigalt, trigplain}) {
        std::vector<uint8_t> m = tame(data, size, tk);

        std::vector<char> text(maxtext);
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
