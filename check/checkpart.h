// What the checker's files share: the converters' reports kept in order,
// the text tolvenka M writes of a macro, and the words of messages.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "convert.h"

namespace chkpart {

std::string num(long v);
std::string plural(long v, const char* what);
// The words of the first line of a name, as far as a message shows it.
std::string shown(std::string_view name);

// What the reader reports, kept in order.
struct span {
    uint32_t at;   // in the expanded text
    uint32_t out;  // where its bytes went
    uint32_t len;  // bytes written
};

struct watch final : a2mwatch {
    std::vector<a2mtoken> toks;
    std::vector<std::pair<uint32_t, uint32_t>> marks;
    std::vector<span> spans;  // plain runs and tokens, by output
    std::vector<span> plains; // the plain runs alone

    void token(const a2mtoken& t) override
    {
        toks.push_back(t);
        uint32_t n = t.kind == a2mext ? 2 : t.kind == a2mnone ? uint32_t(t.name.size()) + 2 : 1;
        spans.push_back({t.at, t.out, n});
    }
    void marker(uint32_t at, uint32_t len) override { marks.emplace_back(at, len); }
    void plain(uint32_t at, uint32_t len, uint32_t out) override
    {
        plains.push_back({at, out, len});
        if (!spans.empty()) {
            span& s = spans.back();
            if (s.at + s.len == at && s.out + s.len == out) {
                s.len += len;
                return;
            }
        }
        spans.push_back({at, out, len});
    }
    // The text position that gave output byte q (its token's "{").
    uint32_t source(uint32_t q) const;
};

// The writer's items, as it tells them.
struct items final : m2awatch {
    std::vector<m2aitem> all;
    void item(const m2aitem& it) override { all.push_back(it); }
    // the item whose characters hold text position pos
    const m2aitem& at(uint32_t pos) const
    {
        auto it = std::upper_bound(all.begin(), all.end(), pos,
                                   [](uint32_t p, const m2aitem& x) { return p < x.at; });
        return it == all.begin() ? all.front() : *(it - 1);
    }
};

// The text tolvenka M writes for the macro m, trig opening host commands,
// and its items; the answer as macscan's.
int16_t writeof(std::span<const uint8_t> m, uint16_t trig, std::vector<char>& text, items& it);

}  // namespace chkpart
