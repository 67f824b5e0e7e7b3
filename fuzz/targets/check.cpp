// The checker's two readings of any bytes: as a text form and as a macro
// file (either trigger key).  Every finding is placed inside the file, its
// terminal display is terminal-safe, and a macro file the checker passes
// comes back from its text form byte for byte.
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "convert.h"
#include "targets.h"

namespace {

struct quiet final : a2mwatch {
    void token(const a2mtoken&) override {}
    void marker(uint32_t, uint32_t) override {}
    void plain(uint32_t, uint32_t, uint32_t) override {}
};

// The macro's text form read back, as tolvenka M and then A would.
std::vector<uint8_t> roundtrip(const std::vector<uint8_t>& m, uint16_t tk, bool& ok)
{
    std::vector<char> text(32767);
    trigkey = tk;
    incommand = numleft = 0;
    const int16_t r = mactoascii(m.data(), text.data(), uint16_t(m.size()), uint16_t(text.size()));
    ok = r >= 0 && r <= 10000;
    if (!ok)
        return {};
    const std::vector<uint8_t> e = detabwide(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(r), nullptr);
    std::vector<uint8_t> back(e.size() + 1);
    quiet q;
    const int32_t b = asciiscan(e.data(), uint32_t(e.size()), back.data(), uint32_t(back.size()), q);
    back.resize(b < 0 ? 0 : size_t(b));
    return back;
}

void placed(const std::vector<uint8_t>& in, const std::vector<finding>& v)
{
    std::vector<uint32_t> starts{0};
    for (uint32_t i = 0; i < in.size(); i++)
        if (in[i] == '\n')
            starts.push_back(i + 1);
    for (const finding& f : v) {
        FZCHECK(f.line >= 1 && f.line <= starts.size() && f.col >= 1 && f.len >= 1);
        const uint64_t at = uint64_t(starts[f.line - 1]) + f.col - 1;
        FZCHECK(in.empty() ? at == 0 : at + f.len <= in.size());
        FZCHECK(!f.text.empty());
        // shown at a terminal: no byte that could drive it
        for (char c : render("f", f, in, false, true))
            FZCHECK(c == '\n' || (uint8_t(c) >= 32 && uint8_t(c) != 127));
    }
}

}  // namespace

int fz_check(const uint8_t* data, size_t size)
{
    fzreset();
    if (size > 0xFFFF)
        return 0;
    const std::vector<uint8_t> in(data, data + size);
    placed(in, checktext(in));
    FZCHECK(size == 0 || std::memcmp(in.data(), data, size) == 0);

    for (uint16_t tk : {uint16_t(110), uint16_t(65)}) {
        const std::vector<finding> v = checkmac(in, tk);
        for (const finding& f : v)
            FZCHECK(f.line == 1 && f.col >= 1 && f.col - 1 <= size && atoffset(f));
        FZCHECK(trigkey == 110 && incommand == 0 && numleft == 0);  // the checker leaves no state
        bool ok = false;
        const std::vector<uint8_t> back = roundtrip(in, tk, ok);
        if (v.empty())
            FZCHECK(ok && back == in);
        fzreset();
    }
    return 0;
}
