// The key name nearest to an unknown one: what people type for a key
// (another case, hyphens, a common alias, caret notation, a typo or two).
#include "check.h"

#include <algorithm>
#include <string>
#include <vector>

#include "convert.h"

namespace {

unsigned distance(std::string_view a, std::string_view b)
{
    // Levenshtein, with a transposition counted as one edit; names are short
    constexpr size_t most = 31;
    if (a.size() > most || b.size() > most)
        return ~0u / 2;
    unsigned d[most + 1][most + 1];
    for (size_t i = 0; i <= a.size(); i++)
        d[i][0] = unsigned(i);
    for (size_t j = 0; j <= b.size(); j++)
        d[0][j] = unsigned(j);
    for (size_t i = 1; i <= a.size(); i++)
        for (size_t j = 1; j <= b.size(); j++) {
            unsigned c = a[i - 1] == b[j - 1] ? 0 : 1;
            unsigned v = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + c});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                v = std::min(v, d[i - 2][j - 2] + 1);
            d[i][j] = v;
        }
    return d[a.size()][b.size()];
}

std::string lower(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return r;
}

// Names people type for keys that the tables spell otherwise.
const char* const aliases[][2] = {
    {"enter", "CR"},      {"return", "CR"},    {"ret", "CR"},       {"escape", "Esc"},
    {"backspace", "BS"},  {"bksp", "BS"},      {"up", "UA"},        {"down", "DA"},
    {"left", "LA"},       {"right", "RA"},     {"home", "<Home>"},  {"end", "<End>"},
    {"pgup", "<PgUp>"},   {"pgdn", "<PgDn>"},  {"pageup", "<PgUp>"}, {"pagedown", "<PgDn>"},
    {"ins", "<Ins>"},     {"insert", "<Ins>"}, {"del", "<Del>"},    {"delete", "<Del>"},
    {"ctrl-home", "Ctrl-<Home>"}, {"ctrl-end", "Ctrl-<End>"}, {"ctrl-pgup", "Ctrl-<PgUp>"},
    {"ctrl-pgdn", "Ctrl-<PgDn>"}, {"linefeed", "LF"}, {"newline", "LF"}, {"bell", "BEL"},
};

// A key token that also resolves in the key stream.
bool resolves(std::string_view s) { return ctlindex(s) != 0 || extindex(s) != 0; }

// A name with its hyphens left out and in lower case: what people change.
std::string squash(std::string_view n)
{
    std::string r = lower(n);
    r.erase(std::remove(r.begin(), r.end(), '-'), r.end());
    return r;
}

// The names a suggestion may offer, with the forms it compares, made once.
struct offer {
    const char* name;
    std::string low, flat;
};
const std::vector<offer>& offers()
{
    static const std::vector<offer> all = [] {
        std::vector<offer> v;
        auto put = [&v](const char* n) {
            if (resolves(n))
                v.push_back({n, lower(n), squash(n)});
        };
        for (unsigned i = 1; i < nctl; i++)
            put(ctlnames[i]);
        for (unsigned i = 1; i < nextn; i++)
            put(extnames[i]);
        return v;
    }();
    return all;
}

}  // namespace

std::string nearname(std::string_view s)
{
    // caret notation: ^A to ^_ (any case), ^[ for Esc, ^I for TAB, ^M for CR
    if (s.size() == 2 && s[0] == '^') {
        const auto c = uint8_t(s[1] >= 'a' && s[1] <= 'z' ? s[1] - 32 : s[1]);
        if (c >= '@' && c <= '_' && resolves(ctlnames[c - '@']))
            return ctlnames[c - '@'];
    }
    const std::string ls = lower(s);
    for (auto& a : aliases)
        if (ls == a[0] && resolves(a[1]))
            return a[1];
    const std::string ss = squash(s);
    // case and hyphens always; else up to two edits, fewer for short names
    const unsigned most = s.size() <= 3 ? 1 : 2;
    const char* best = nullptr;
    unsigned bestd = ~0u;
    for (const offer& o : offers()) {
        unsigned d = o.low == ls ? 0 : o.flat == ss ? 1 : ~0u;
        const size_t nl = o.low.size();
        // past two edits by length alone: never returned, so not measured
        if (d == ~0u && (nl > s.size() ? nl - s.size() : s.size() - nl) <= 2)
            d = distance(s, o.name) + 2;
        if (d < bestd) {
            bestd = d;
            best = o.name;
        }
    }
    return best && bestd <= most + 2 ? best : std::string();
}
