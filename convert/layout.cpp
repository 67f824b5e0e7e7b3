// The text form laid out by its keys rather than by width, what a diff
// and a three-way merge of macro files work on; and either layout with the
// code page's characters in view.
#include <string>

#include "convert.h"
#include "glyphs.h"

namespace {

struct told final : m2awatch {
    std::vector<m2aitem> all;
    void item(const m2aitem& it) override { all.push_back(it); }
};

// The keys of 128 to 255 that stand for typed characters: not the
// arguments of a host command, which follow the writer's own state.
std::vector<bool> typed(std::span<const uint8_t> mac, uint16_t trig, const std::vector<m2aitem>& all)
{
    std::vector<bool> r(all.size());
    hoststate h{};
    for (size_t k = 0; k < all.size(); k++) {
        const m2aitem& x = all[k];
        if (x.in < hdrlen)
            continue;
        if (x.bytes == 2) {
            steer(h, mac[x.in + 1], trig);
        } else if (h.left > 0) {
            h.left--;
            h.hex = false;
        } else {
            r[k] = mac[x.in] >= 128;
        }
    }
    return r;
}

// One walk for every layout: bykeys, else as mactoascii breaks lines;
// glyphs, the typed keys of 128 to 255 as their characters.
bool lay(std::span<const uint8_t> mac, uint16_t trig, bool bykeys, bool glyph, std::string& text, size_t* keys)
{
    std::string m(maxtext, '\0');
    told w;
    const int16_t r = mactofresh(mac.data(), m.data(), uint16_t(mac.size()), maxtext, trig, &w);
    if (r < 0)
        return false;
    m.resize(size_t(r));
    const std::vector<bool> shown = glyph ? typed(mac, trig, w.all) : std::vector<bool>(w.all.size());
    size_t k = 0;
    while (k < w.all.size() && w.all[k].in < hdrlen)
        k++;
    // the header's lines as written: its zone is counted in characters
    const m2aitem* h = k ? &w.all[k - 1] : nullptr;
    text.assign(m, 0, h ? h->at + h->len + h->brk : 0);
    if (k < w.all.size() && bykeys && h && !h->brk)
        text += "\r\n";
    if (keys)
        *keys = text.size();
    uint32_t col = 0;
    bool blank = false, slash = false, open = false;  // the item before; a raw "{" unclosed
    for (; k < w.all.size(); k++) {
        const m2aitem& x = w.all[k];
        const std::string_view s(m.data() + x.at, x.len);
        const std::string_view put = shown[k] ? std::string_view(glyphs[mac[x.in] - 128]) : s;
        if (!bykeys) {
            text += put;
            text.append(m, x.at + x.len, x.brk);
            continue;
        }
        const bool isblank = !x.token && s == " ";
        // never between two raw backslashes (a marker) nor inside a raw "{...}" (one token)
        const bool may = col > 0 && !slash && !open;
        if (may && (col + x.len > hardcol || (col >= softcol && (isblank ? !blank : x.token)))) {
            text += blank ? "\\\\\r\n" : "\r\n";  // a blank at a line's end is marked, as the writer marks it
            col = 0;
        }
        text += put;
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

}  // namespace

bool keylayout(std::span<const uint8_t> mac, uint16_t trig, std::string& text, size_t* keys)
{
    return lay(mac, trig, true, false, text, keys);
}

bool glyphview(std::span<const uint8_t> mac, uint16_t trig, bool bykeys, std::string& text)
{
    return lay(mac, trig, bykeys, true, text, nullptr);
}
