// What a merge of two edits of one typed line gives where the key layout
// parts them: both edits, where they share no key.
#pragma once

#include <string>

namespace {

// Line o with the one-key edits of both a and b, where they are apart; empty where they touch.
std::string combined(const std::string& o, const std::string& a, const std::string& b)
{
    // the part [from, to) of o that x replaces
    auto part = [&o](const std::string& x) {
        size_t p = 0, q = 0;
        while (p < o.size() && p < x.size() && o[p] == x[p])
            p++;
        while (q < o.size() - p && q < x.size() - p && o[o.size() - 1 - q] == x[x.size() - 1 - q])
            q++;
        return std::pair{p, o.size() - q};
    };
    auto [fa, ta] = part(a);
    auto [fb, tb] = part(b);
    if (ta >= fb && tb >= fa)
        return {};
    const bool afirst = ta < fb;
    const std::string& x = afirst ? a : b;  // the earlier edit
    const std::string& y = afirst ? b : a;
    const size_t fy = afirst ? fb : fa;
    // y's edit and all after it, with x's edit before it
    return x.substr(0, fy + (x.size() - o.size())) + y.substr(fy);
}

}  // namespace
