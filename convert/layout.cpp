// The text form laid out by its keys rather than by width, what a diff
// and a three-way merge of macro files work on; and either layout with the
// code page's characters in view.
#include <algorithm>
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

// A break in a run of keys is content-defined, as rsync and restic choose chunk borders: before a
// blank or a token where a hash of the keys' bytes just before it hits, so that an edit moves only the
// breaks within breakwin bytes after it, never a later one.
constexpr uint32_t breakwin = 3;   // the bytes hashed
constexpr uint32_t breakodds = 5;  // one candidate in this many is hit, on average

bool hashbreak(std::string_view run)
{
    uint32_t h = 2166136261u;  // FNV-1a
    for (const char c : run.substr(run.size() > breakwin ? run.size() - breakwin : 0))
        h = (h ^ uint8_t(c)) * 16777619u;
    return (h >> 7) % breakodds == 0;
}

// An Enter key written as its token ({CR}, {LF}): its line ends after it.
bool enter(const m2aitem& x, std::string_view s)
{
    const auto named = [s](uint8_t b) { return s.size() > 2 && s.substr(1, s.size() - 2) == ctlnames[b]; };
    return x.token && x.bytes == 1 && (named('\r') || named('\n'));
}

// Where a line of keys may break before item x: never inside a raw "{" the reader would take with the
// break into a token (to the next "}", raw or a token's), and always between two raw backslashes, which
// would read as a marker side by side.
struct cut {
    uint32_t col = 0;
    bool blank = false, slash = false, open = false;  // the item before; a raw "{" unclosed
    bool lasthit = false;                             // the candidate before was a hit
    std::string run;                                  // the keys' bytes so far, without breaks

    // at a full line, the last candidate on it: where in the text, at what column, after a blank
    size_t cand = std::string::npos;
    uint32_t candcol = 0;
    bool candblank = false;

    // 0: no break before x, at text position at; 1: a break; 2: the line is full, a break at cand
    int before(const m2aitem& x, std::string_view s, size_t at)
    {
        const bool isblank = !x.token && s == " ";
        // a candidate: the first of a run of blanks, or a token but an Enter, which ends its line
        // anyway.  A hit right after a hit is no break, so that an edit adds at most one.
        const bool candidate = isblank ? !blank : x.token && !enter(x, s);
        bool chosen = false;
        if (candidate) {
            const bool hit = hashbreak(run);
            chosen = hit && !lasthit;
            lasthit = hit;
        }
        if (col == 0 || open)
            return 0;
        if (slash && !x.token && s == "\\")
            return 1;
        if (col + x.len > hardcol)
            return cand == std::string::npos ? 1 : 2;
        if (chosen)
            return 1;
        if (candidate)
            cand = at, candcol = col, candblank = blank;
        return 0;
    }
    void after(const m2aitem& x, std::string_view s)
    {
        col += x.len;
        run += s;
        blank = !x.token && s == " ";
        slash = !x.token && s == "\\";
        if (s.find('}') != std::string_view::npos)
            open = false;
        else if (!x.token && s == "{")
            open = true;
    }
    void ended() { col = 0, blank = false, cand = std::string::npos; }
};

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
    cut c;
    for (; k < w.all.size(); k++) {
        const m2aitem& x = w.all[k];
        const std::string_view s(m.data() + x.at, x.len);
        const std::string_view put = shown[k] ? std::string_view(glyphs[mac[x.in] - 128]) : s;
        if (!bykeys) {
            text += put;
            text.append(m, x.at + x.len, x.brk);
            continue;
        }
        const int b = c.before(x, s, text.size());
        if (b == 2) {
            // a full line breaks at its last blank or token rather than inside a word
            text.insert(c.cand, c.candblank ? "\\\\\r\n" : "\r\n");
            c.col -= c.candcol;
            c.cand = std::string::npos;
        }
        if (b == 1 || (b == 2 && c.col + x.len > hardcol)) {
            text += c.blank ? "\\\\\r\n" : "\r\n";  // a blank at a line's end is marked, as the writer marks it
            c.ended();
        }
        text += put;
        c.after(x, s);
        if (enter(x, s)) {
            text += "\r\n";
            c.ended();
            c.lasthit = false;  // a typed line's breaks owe nothing to the line before
        }
    }
    // a last line ended too, as a text file's is
    if (bykeys && k > 0 && mac.size() >= hdrlen && !text.ends_with("\n"))
        text += c.blank ? "\\\\\r\n" : "\r\n";
    return true;
}

}  // namespace

bool keylayout(std::span<const uint8_t> mac, uint16_t trig, std::string& text, size_t* keys)
{
    return lay(mac, trig, true, false, text, keys);
}

bool enterline(std::string_view l)
{
    l = l.substr(0, l.find_last_not_of("\r\n") + 1);
    return std::ranges::any_of(std::string_view("\r\n"), [l](char b) {
        const std::string_view n = ctlnames[uint8_t(b)];
        return l.size() > n.size() + 1 && l.substr(l.size() - n.size() - 2) == "{" + std::string(n) + "}";
    });
}

bool glyphview(std::span<const uint8_t> mac, uint16_t trig, bool bykeys, std::string& text)
{
    return lay(mac, trig, bykeys, true, text, nullptr);
}
