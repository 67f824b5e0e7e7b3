// The text form laid out by its keys rather than by width: what a diff
// and a three-way merge of macro files work on.
#include <string>

#include "convert.h"

namespace {

struct told final : m2awatch {
    std::vector<m2aitem> all;
    void item(const m2aitem& it) override { all.push_back(it); }
};

}  // namespace

bool keylayout(std::span<const uint8_t> mac, uint16_t trig, std::string& text, size_t* keys)
{
    std::string m(maxtext, '\0');
    told w;
    const int16_t r = mactofresh(mac.data(), m.data(), uint16_t(mac.size()), maxtext, trig, &w);
    if (r < 0)
        return false;
    m.resize(size_t(r));
    size_t k = 0;
    while (k < w.all.size() && w.all[k].in < hdrlen)
        k++;
    if (k == w.all.size()) {
        text = m;  // all header
        if (keys)
            *keys = text.size();
        return true;
    }
    // the header's lines as written: its zone is counted in characters
    const m2aitem& h = w.all[k - 1];
    text.assign(m, 0, h.at + h.len + h.brk);
    if (!h.brk)
        text += "\r\n";
    if (keys)
        *keys = text.size();
    uint32_t col = 0;
    bool blank = false, slash = false, open = false;  // the item before; a raw "{" unclosed
    for (; k < w.all.size(); k++) {
        const m2aitem& x = w.all[k];
        const std::string_view s(m.data() + x.at, x.len);
        const bool isblank = !x.token && s == " ";
        // never between two raw backslashes (a marker) nor inside a raw "{...}" (one token)
        const bool may = col > 0 && !slash && !open;
        if (may && (col + x.len > hardcol || (col >= softcol && (isblank ? !blank : x.token)))) {
            text += blank ? "\\\\\r\n" : "\r\n";  // a blank at a line's end is marked, as the writer marks it
            col = 0;
        }
        text += s;
        col += x.len;
        blank = isblank;
        slash = !x.token && s == "\\";
        if (!x.token && s == "{")
            open = true;
        else if (!x.token && s == "}")
            open = false;
        const uint8_t c = mac[x.in];
        const bool enter = x.token && x.bytes == 1 && (c == '\r' || c == '\n') && s.substr(1, s.size() - 2) == ctlnames[c];
        if (enter && !open) {
            text += "\r\n";
            col = 0;
            blank = false;
        }
    }
    return true;
}
