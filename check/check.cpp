// What every check shares: the line map, the showing of names and the
// one-line report; the converters' reports as the checks keep them.
#include "check.h"

#include <algorithm>

#include "checkpart.h"
#include "convert.h"
#include "rt.h"

namespace chkpart {

std::string num(long v) { return std::to_string(v); }

std::string plural(long v, const char* what) { return num(v) + " " + what + (v == 1 || v == -1 ? "" : "s"); }

// Finds the last span whose output starts at or before q, which needs spans in rising output
// order; a q before the first span gives 0.
uint32_t watch::source(uint32_t q) const
{
    auto it = std::upper_bound(spans.begin(), spans.end(), q, [](uint32_t v, const span& s) { return v < s.out; });
    if (it == spans.begin())
        return 0;
    --it;
    bool istok = false;
    for (const a2mtoken& t : toks)  // rare: only for the few findings that ask
        if (t.at == it->at) {
            istok = true;
            break;
        }
    // A token answers with its opening brace whatever byte of it is asked for. A plain run counts
    // along: at 120, out 110, len 20, q 115 gives 125, and a q past the run stops at its last
    // byte.
    return istok ? it->at : it->at + std::min(q - it->out, it->len ? it->len - 1 : 0);
}

std::string shown(std::string_view name)
{
    size_t cut = name.find_first_of("\r\n{");
    if (cut != std::string_view::npos)
        return visible(name.substr(0, cut)) + "...";
    return visible(name);
}

// The size is narrowed to 16 bits, so callers turn away longer macros first. On a negative answer
// the text is emptied, but the items told so far stay in it.
int16_t writeof(std::span<const uint8_t> m, uint16_t trig, std::vector<char>& text, items& it)
{
    text.resize(maxtext);
    const int16_t r = mactofresh(m.data(), text.data(), uint16_t(m.size()), uint16_t(text.size()), trig, &it);
    text.resize(r < 0 ? 0 : size_t(r));
    return r;
}

}  // namespace chkpart

using chkpart::num;

linemap::linemap(std::span<const uint8_t> f)
{
    for (uint32_t i = 0; i < f.size(); i++)
        if (f[i] == '\n')
            starts.push_back(i + 1);
}

std::pair<uint32_t, uint32_t> linemap::at(uint32_t off) const
{
    auto it = std::upper_bound(starts.begin(), starts.end(), off);
    size_t l = size_t(it - starts.begin());
    return {uint32_t(l), off - starts[l - 1] + 1};
}

std::string_view linemap::line(std::span<const uint8_t> f, uint32_t l) const
{
    if (l < 1 || l > starts.size() || starts[l - 1] > f.size())
        return {};
    const uint32_t from = starts[l - 1];
    uint32_t to = l < starts.size() ? starts[l] - 1 : uint32_t(f.size());
    // The to > from test keeps an empty line from looking at a byte before its own start.
    if (to > from && f[to - 1] == '\r')
        to--;
    return {reinterpret_cast<const char*>(f.data()) + from, to - from};
}

std::string visible(std::string_view s, size_t max)
{
    return tolvenka::showtext(s, {.always = true, .hex = true, .cut = max}, nullptr);
}

finding oversize(uint64_t size, bool more)
{
    const std::string n = std::to_string(size);
    return {1, 1, true, chksize,
            (more ? "the input has " + n + " bytes or more (no more was read)" : "the file has " + n + " bytes") +
                "; tolvenka reads no file of " + grouped(maxlen + 1) + " bytes or more",
            {}};
}

std::string render(const std::string& file, const finding& f)
{
    return file + ":" + num(f.line) + ":" + num(f.col) + ": " + (f.error ? "error" : "warning") + ": " + f.text;
}
