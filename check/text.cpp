// The checks of a text form.  It is read by the converter's own reading
// loop (asciiscan over detabwide's expansion), which tells what it reads;
// the findings are placed back in the file through the tab expansion.
#include "check.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>

#include "checkpart.h"
#include "convert.h"
#include "glyphs.h"

namespace {

using namespace chkpart;

std::string shift(long d)
{
    return d > 0 ? "the key stream shifts " + plural(d, "byte") + " later"
                 : "the key stream shifts " + plural(-d, "byte") + " earlier";
}

bool ismode(std::string_view s)
{
    return s == crnames[0] || s.substr(0, std::strlen(crnames[1])) == crnames[1];
}

void add(std::vector<finding>& v, const linemap& ln, uint32_t off, bool error, chkkind k,
         std::string text, std::string name = {})
{
    auto [l, c] = ln.at(off);
    v.push_back({l, c, error, k, std::move(text), std::move(name)});
}

// A finding at a token's "{" is about the whole token, to its "}".
void tokenspans(std::vector<finding>& v, const std::vector<a2mtoken>& toks, const linemap& ln,
                const std::vector<tabspan>& tabs, uint32_t n)
{
    // the tokens come in text order, so their places are sorted
    std::vector<std::pair<uint32_t, uint32_t>> ends;  // file offsets of "{" and of the "}" (or the end)
    for (const a2mtoken& k : toks)
        ends.emplace_back(detabfrom(tabs, k.at), detabfrom(tabs, k.end < n ? k.end : n - 1));
    for (finding& f : v) {
        const uint32_t at = ln.starts[f.line - 1] + f.col - 1;
        auto it = std::lower_bound(ends.begin(), ends.end(), std::make_pair(at, 0u));
        if (it != ends.end() && it->first == at)
            f.len = it->second - it->first + 1;
    }
}

void sortfind(std::vector<finding>& v)
{
    std::stable_sort(v.begin(), v.end(), [](const finding& a, const finding& b) {
        return a.line != b.line ? a.line < b.line : a.col < b.col;
    });
}

// A text has at most this many findings of the kinds it can repeat
// without end, so that a file of 64 KiB of mistakes takes little memory.
constexpr uint32_t findmax = 1000;

// A text form as the reader took it, and what is found in it.
struct reading {
    std::span<const uint8_t> file;
    linemap ln;
    std::vector<tabspan> tabs;
    std::vector<uint8_t> t;  // the expansion
    uint32_t n = 0;          // its length
    watch w;
    int32_t r = 0;           // the reader's answer
    uint32_t size = 0;       // the bytes it wrote, 0 when they did not fit
    std::vector<uint8_t> out;  // the macro it wrote
    uint16_t trig = trigalt;   // for the text tolvenka M writes of it
    std::vector<finding> v;
    size_t nomode = ~size_t(0);  // v's finding that no mode token is read
    // an edited text repeats its mistakes: each name is looked up once
    std::map<std::string, std::string, std::less<>> nears;

    reading(std::span<const uint8_t> f, uint16_t tk) : file(f), ln(f), trig(tk) {}
    // the place in the file of expanded position pos
    uint32_t where(uint32_t pos) const { return detabfrom(tabs, pos); }
    uint32_t shown = 0, more = 0;  // findings kept and left out past findmax
    uint32_t moreat = 0;           // the first one left out
    bool full() const { return shown >= findmax; }
    void add(uint32_t off, bool error, chkkind k, std::string text, std::string name = {})
    {
        // the header's and the size's are few; the others as many as the text holds
        if (k != chkheader && k != chksize && shown++ >= findmax) {
            if (!more++)
                moreat = off;
            return;
        }
        ::add(v, ln, off, error, k, std::move(text), std::move(name));
    }
    const std::string& near(std::string_view name)
    {
        auto it = nears.find(name);
        if (it == nears.end())
            it = nears.emplace(std::string(name), nearname(name)).first;
        return it->second;
    }
};

// What the header tokens and the first key token tell.
struct headerseen {
    const a2mtoken* modetok = nullptr;   // the header token that gives the mode byte
    const a2mtoken* firstkey = nullptr;  // the first token of the key stream
    const a2mtoken* strayed = nullptr;   // a mode name past the header zone
    bool modeseen = false;               // a mode name in the header zone
};

// The expansion read by the converter's own loop, after what its size
// alone tells.  False when the text is not read at all.
bool readtext(reading& rd)
{
    const std::span<const uint8_t> file = rd.file;
    // too large for tolvenka, and so for 32-bit positions whatever the tabs
    if (file.size() > maxlen) {
        rd.v.push_back(oversize(file.size(), false));
        return false;
    }
    if (file.empty()) {
        // the driver reads no record of an empty file
        rd.add(0, true, chksize, "the file is empty: tolvenka A stops with 'Error reading'");
        return false;
    }

    rd.t = detabwide(file.data(), uint32_t(file.size()), &rd.tabs);
    rd.n = uint32_t(rd.t.size());
    if (rd.n > maxlen) {
        uint32_t off = 0;
        for (const tabspan& s : rd.tabs)
            if (s.to + s.width > maxlen) {
                off = s.from;
                break;
            }
        rd.add(off, true, chksize,
               "tab expansion passes " + grouped(maxlen) + " bytes here (" + num(rd.n) +
                   " in all): tolvenka A refuses the file");
    }
    rd.out.resize(size_t(rd.n) + 1);
    rd.r = asciiscan(rd.t.data(), rd.n, rd.out.data(), rd.n + 1, rd.w);
    rd.size = rd.r < 0 ? 0 : uint32_t(rd.r);
    rd.out.resize(rd.size);
    return true;
}

// A "{" never closed, or closed on a later line.
void unclosed(reading& rd, const a2mtoken& k, uint32_t at)
{
    if (k.end >= rd.n) {
        auto [l, c] = rd.ln.at(uint32_t(rd.file.size() - 1));
        rd.add(at, true, chkunclosed,
               "'{' is never closed: the token takes the rest of the file, to line " + num(l) +
                   ", column " + num(c));
    } else if (size_t cut = k.name.find_first_of("\r\n{"); cut != std::string_view::npos) {
        auto [l, c] = rd.ln.at(rd.where(k.end));
        rd.add(at, true, chkunclosed,
               std::string("'{' is not closed ") + (k.name[cut] == '{' ? "before the next '{'" : "on its line") +
                   ": the token runs on to the '}' at line " + num(l) + ", column " + num(c));
    }
}

// What the mode token's place on line 1 says, where it is there.
std::string lineone(const reading& rd, uint32_t at)
{
    auto [l, c] = rd.ln.at(at);
    if (l != 1 || c - 1 == modebyte)
        return {};
    return " (line 1 has " + plural(c - 1, "character") + " before it, where tolvenka M writes " + num(modebyte) + ")";
}

// A token of the header zone: the mode token where it belongs, or a token
// that gives one header byte.
void headertoken(reading& rd, const a2mtoken& k, uint32_t at, const std::string& tok, headerseen& hs)
{
    if (ismode(k.name)) {
        hs.modeseen = true;
        if (k.out == modebyte && !hs.modetok)
            hs.modetok = &k;
        else if (k.out != modebyte)
            rd.add(at, true, chkheader,
                   tok + " gives header byte " + num(k.out) + ", not the mode byte " + num(modebyte) + ": " +
                       shift(long(k.out) - long(modebyte)) + lineone(rd, at));
    } else if (k.out == modebyte) {
        hs.modetok = &k;
        rd.add(at, false, chkheader,
               tok + " stands where the mode token goes and is read as the mode byte " + num(k.code) +
                   "; write {" + crnames[0] + "} or {" + crnames[1] + "}");
    } else {
        rd.add(at, true, chkheader,
               tok + " in the header zone (text position 0 to " + num(keyzone - 1) +
                   ") is read as the one header byte " + num(k.code) +
                   ", not as a key or as its characters: " +
                   shift(-long(std::min<uint32_t>(k.end, rd.n - 1) - k.at)));
    }
}

// A numeric token that wraps or leaves characters unread.
void numtoken(reading& rd, const a2mtoken& k, uint32_t at, const std::string& tok)
{
    if (k.value < 0 || k.value > 255)
        rd.add(at, false, chknumber,
               tok + " is the value " + num(k.value) + ", written as the byte " + num(k.code) +
                   " (values wrap at 256)");
    if (k.used < k.name.size())
        rd.add(at, false, chknumber,
               tok + ": only '" + visible(k.name.substr(0, k.used)) + "' is read as the number (" +
                   num(k.code) + "); '" + visible(k.name.substr(k.used)) + "' is ignored");
}

// A key token that resolves to nothing, with the name it may have meant.
void unknowntoken(reading& rd, const a2mtoken& k, uint32_t at, const std::string& tok, headerseen& hs)
{
    if (ismode(k.name) && !hs.strayed)
        hs.strayed = &k;
    if (rd.full()) {
        rd.add(at, true, chkunknown, {});  // counted only: no name looked up
        return;
    }
    // a name near no key is likely meant as its characters: a warning
    std::string msg = "unknown key name " + tok;
    bool error = true;
    if (k.used > 0)
        msg += ": read as the number " + num(k.value) +
               ", whose byte 0 only a name beginning with 0 writes";
    else if (const std::string& s = rd.near(k.name.substr(0, k.name.find_first_of("\r\n{"))); !s.empty())
        msg += "; did you mean {" + s + "}?";
    else if (ismode(k.name))
        msg += ": the mode token counts only before text position " + num(keyzone);
    else
        error = false;
    msg += " (it is kept as text)";
    rd.add(at, error, chkunknown, msg, std::string(k.name));
}

void tokens(reading& rd, headerseen& hs)
{
    for (const a2mtoken& k : rd.w.toks) {
        const uint32_t at = rd.where(k.at);  // in the file
        const std::string tok = "{" + shown(k.name) + (k.end < rd.n ? "}" : "");
        unclosed(rd, k, at);
        if (k.kind == a2mhead) {
            headertoken(rd, k, at, tok, hs);
            continue;
        }
        if (!hs.firstkey)
            hs.firstkey = &k;
        if (k.kind == a2mnum)
            numtoken(rd, k, at, tok);
        else if (k.kind == a2mnone)
            unknowntoken(rd, k, at, tok, hs);
    }
}

// The mode byte and the header's length.
void header(reading& rd, const headerseen& hs)
{
    // a text too short for byte 61 has lost its header line too
    if (!hs.modetok && !hs.modeseen && rd.size > 0) {
        std::string msg = "no mode token gives header byte " + num(modebyte) + " (the carriage-return mode)";
        if (hs.strayed)
            msg += ": the mode token stands past the header zone and is copied as text at byte " +
                   num(hs.strayed->out) + ", so " + shift(long(hs.strayed->out) - long(modebyte));
        else
            msg += ": the header line that holds it is missing or shorter than it must be (tolvenka M writes " +
                   num(modebyte) + " characters and {" + crnames[1] + "} or {" + crnames[0] + "} as line 1)";
        rd.nomode = rd.v.size();
        rd.add(rd.size > modebyte ? rd.where(rd.w.source(modebyte)) : 0, true, chkheader, msg);
    }
    if (hs.firstkey && hs.firstkey->out < hdrlen)
        rd.add(rd.where(hs.firstkey->at), true, chkheader,
               "the header ends before this key token, at " + plural(hs.firstkey->out, "byte") + " instead of " +
                   num(hdrlen) + ": " + shift(long(hs.firstkey->out) - long(hdrlen)));
    else if (rd.size > 0 && rd.size < hdrlen && rd.n <= maxlen)
        rd.add(rd.where(rd.w.source(rd.size - 1)), false, chkheader,
               "the macro is " + plural(rd.size, "byte") + ", shorter than its " + num(hdrlen) + "-byte header");
}

// Continuation markers that drop more than the line end.
void markers(reading& rd)
{
    for (auto [at, len] : rd.w.marks) {
        std::string_view after(reinterpret_cast<const char*>(rd.t.data()) + at + 2, len > 2 ? len - 2 : 0);
        if (after == "\r\n" || after == "\n")
            continue;
        std::string msg = "two backslashes are a continuation marker: ";
        if (len < 4 && at + len >= rd.n)
            msg += "here at the end they drop the rest of the text";
        else
            msg += "they and the " + plural(long(after.size()), "byte") + " after them ('" + visible(after) +
                   "') are dropped";
        rd.add(rd.where(at), false, chkmarker, msg);
    }
}

// The reader turns tabs into blanks to the next stop, which moves the header or, among keys, types
// blanks where {TAB} was likely meant.  A tab in a token or dropped with a marker is told with those.
void tabs(reading& rd)
{
    const std::vector<a2mtoken>& toks = rd.w.toks;
    const std::vector<span>& spans = rd.w.spans;
    // tabs side by side among the keys are told once
    uint32_t from = 0, count = 0, blanks = 0;
    auto flush = [&] {
        if (count == 1)
            rd.add(from, false, chktab, "a tab here is " + plural(blanks, "blank") + "; write {TAB} for the key");
        else if (count > 1)
            rd.add(from, false, chktab,
                   num(count) + " tabs here are " + plural(blanks, "blank") + "; write {TAB} for each key");
        count = blanks = 0;
    };
    size_t k = 0;
    for (const tabspan& s : rd.tabs) {
        while (k < toks.size() && toks[k].end < s.to)
            k++;
        if (k < toks.size() && toks[k].at <= s.to)
            continue;
        auto it = std::upper_bound(spans.begin(), spans.end(), s.to,
                                   [](uint32_t p, const span& x) { return p < x.at; });
        if (it == spans.begin() || s.to >= (it - 1)->at + (it - 1)->len)
            continue;
        const uint32_t o = (it - 1)->out + (s.to - (it - 1)->at);
        if (o < hdrlen) {
            rd.add(s.from, true, chkheader,
                   "a tab in the header zone is read as " + plural(s.width, "blank") + ", " +
                       plural(s.width, "header byte") + " for one character: " + shift(long(s.width) - 1) +
                       "; write blanks");
            continue;
        }
        if (count && s.from != from + count)
            flush();
        if (!count)
            from = s.from;
        count++;
        blanks += s.width;
    }
    flush();
}

// A line break at p of s: a continuation marker and CR LF or LF, CR LF, or LF;
// its length, 0 when none is there.
uint32_t breakat(std::string_view s, uint32_t p)
{
    const std::string_view r = s.substr(std::min<size_t>(p, s.size()));
    if (r.starts_with("\\\\"))
        return r.substr(2).starts_with("\r\n") ? 4 : r.substr(2).starts_with("\n") ? 3 : 0;
    return r.starts_with("\r\n") ? 2 : r.starts_with("\n") ? 1 : 0;
}

// The writer's text with the line ends of a file written with LF alone
// (as an editor or "tr -d '\r'" leaves it): the reader drops either.
void lfends(std::vector<char>& w, items& it)
{
    std::vector<uint32_t> cr;  // where each dropped CR was
    size_t o = 0;
    for (size_t i = 0; i < w.size(); i++) {
        if (w[i] == '\r' && i + 1 < w.size() && w[i + 1] == '\n') {
            cr.push_back(uint32_t(i));
            continue;
        }
        w[o++] = w[i];
    }
    w.resize(o);
    for (m2aitem& x : it.all) {
        x.at -= uint32_t(std::lower_bound(cr.begin(), cr.end(), x.at) - cr.begin());
        if (x.brk)
            x.brk--;
    }
}

// The header zone as written parts at d from w, the text tolvenka M
// writes for it: what the text has there, told.
void zonepart(reading& rd, std::string_view w, uint32_t d)
{
    const std::string_view f(reinterpret_cast<const char*>(rd.file.data()), rd.file.size());
    const std::string rest = num(hdrlen - modebyte - 1);
    if (f[d] == '\r' || f[d] == '\n') {
        rd.add(d, false, chkheader,
               "a line break in the header zone is dropped when read: tolvenka M writes line 1 as " +
                   num(modebyte) + " header characters and the mode token, and the header's other " + rest +
                   " bytes at the start of line 2");
    } else if (const uint32_t wb = breakat(w, d); wb && (w[d] != '\n' || d == 0 || w[d - 1] != '\r')) {
        rd.add(d, false, chkheader,
               "tolvenka M breaks the line here, after the mode token, and writes the header's last " + rest +
                   " bytes at the start of the next: if characters were added here or taken from the header, the "
                   "key stream now starts elsewhere");
    } else {
        rd.add(d, false, chkheader,
               "from here the header zone is not as tolvenka M writes it for the bytes read from it ('" +
                   visible(w.substr(d, 12)) + "')");
    }
}

// The header was edited where the zone parts from what tolvenka M writes for the header and keys read
// from it (a tab, line break or token, a line of another length).  One finding at the first parting
// tells it, replacing the later header findings.  An edit that is itself M's output (line 2's header a
// character longer, say) cannot be seen.
void zone(reading& rd)
{
    auto offof = [&rd](const finding& f) { return rd.ln.starts[f.line - 1] + f.col - 1; };
    // the finding at from tells it: the header findings from there on go, but for the errors of a
    // header that shifts when what tells it is no header finding (a marker that drops header bytes)
    auto keeponly = [&rd, &offof](uint32_t from, size_t keep) {
        const finding k = rd.v[keep];
        std::erase_if(rd.v, [&](const finding& f) {
            return f.kind == chkheader && offof(f) >= from && (k.kind == chkheader || !f.error);
        });
        if (k.kind == chkheader)
            rd.v.push_back(k);
    };
    if (rd.nomode < rd.v.size()) {
        const finding keep = rd.v[rd.nomode];
        std::erase_if(rd.v, [](const finding& f) { return f.kind == chkheader; });
        rd.v.push_back(keep);
        return;
    }
    if (rd.size < hdrlen)
        return;  // told as shorter than its header
    // the header and enough of the key stream to finish the line it ends on
    const size_t upto = std::min<size_t>(rd.size, hdrlen + linemax + 1);
    std::vector<char> w;
    items it;
    if (writeof(std::span(rd.out).first(upto), rd.trig, w, it) < 0)
        return;
    const size_t nl = std::find(rd.file.begin(), rd.file.end(), '\n') - rd.file.begin();
    if (nl < rd.file.size() && (nl == 0 || rd.file[nl - 1] != '\r'))
        lfends(w, it);
    const m2aitem* last = nullptr;  // the item that ends the line of the header's end
    for (const m2aitem& x : it.all)
        if (x.in >= hdrlen - 1 && x.brk) {
            last = &x;
            break;
        }
    const uint32_t limw = last ? last->at + last->len + last->brk : uint32_t(w.size());
    const std::span<const uint8_t> f = rd.file;
    uint32_t d = 0;
    while (d < limw && d < f.size() && f[d] == uint8_t(w[d]))
        d++;
    if (d == limw || d == f.size())
        return;
    // past the header's last byte a line breaks where the keys are: nothing to tell
    if (d > rd.where(rd.w.source(hdrlen - 1)))
        return;
    for (size_t i = 0; i < rd.v.size(); i++)
        if (offof(rd.v[i]) == d && rd.v[i].kind != chkunknown) {
            keeponly(d, i);
            return;
        }
    zonepart(rd, std::string_view(w.data(), limw), d);
    keeponly(d, rd.v.size() - 1);
}

// A byte as a message tells it: its value, and the character where it is one.
std::string byteword(uint8_t c)
{
    return num(c) + (c > 32 && c < 127 ? std::string(" ('") + char(c) + "')" : c == 32 ? " (a blank)" : "");
}

// The line and column the header's last byte is read from in the text tolvenka M writes of was (where a
// header byte of was that does not come back moves it already); {0, 0} when that text has no header.
std::pair<uint32_t, uint32_t> headerend(std::span<const uint8_t> was, uint16_t trig)
{
    std::vector<char> w;
    items it;
    // the header and enough keys to fill it again where its own bytes do not come back
    if (writeof(was.first(std::min<size_t>(was.size(), 2 * hdrlen)), trig, w, it) < 0)
        return {0, 0};
    reading back(std::span(reinterpret_cast<const uint8_t*>(w.data()), w.size()), trig);
    if (!readtext(back) || back.size < hdrlen)
        return {0, 0};
    return back.ln.at(back.where(back.w.source(hdrlen - 1)));
}

// Against was, the macro file the text was made from: a header read from other places than those
// tolvenka M writes it in (a line's trailing blanks trimmed, characters added or taken) moves the key
// stream, which a write must not do.  The header's last byte tells it, wherever the text's length.
void shiftwith(reading& rd, std::span<const uint8_t> was)
{
    if (was.size() < hdrlen || rd.n > maxlen)
        return;
    if (rd.size < hdrlen) {
        rd.add(rd.size ? rd.where(rd.w.source(rd.size - 1)) : 0, true, chkheader,
               "the text converts to " + plural(rd.size, "byte") + ", fewer than the " + num(hdrlen) +
                   " of the header the macro file has: it would be no macro file");
        return;
    }
    const auto [wl, wc] = headerend(was, rd.trig);
    const uint32_t at = rd.where(rd.w.source(hdrlen - 1));
    const auto [l, c] = rd.ln.at(at);
    if (!wl || (l == wl && c == wc))
        return;
    // read from later than it should be: told where line wl of the text parts from it
    uint32_t place = at;
    if ((l > wl || (l == wl && c > wc)) && wl <= rd.ln.starts.size())
        place = rd.ln.starts[wl - 1] + std::min<uint32_t>(wc - 1, uint32_t(rd.ln.line(rd.file, wl).size()));
    rd.add(place, true, chkheader,
           "the header would shift: its last byte (" + num(hdrlen - 1) + ") is read from line " + num(l) +
               ", column " + num(c) + ", where the macro file's text has it at line " + num(wl) + ", column " +
               num(wc) + ", so the keys after it move; keep the header's lines as they were (blanks too)");
}

// The header bytes read that are not those of the macro file the text was
// made from, each run of them told once, at its first byte.
void against(reading& rd, std::span<const uint8_t> was)
{
    if (was.empty() || std::any_of(rd.v.begin(), rd.v.end(), [](const finding& f) { return f.kind == chkheader; }))
        return;  // none known, or the header's change told already
    const uint32_t n = std::min({rd.size, hdrlen, uint32_t(was.size())});
    for (uint32_t i = 0; i < n; i++) {
        if (rd.out[i] == was[i])
            continue;
        uint32_t j = i;
        while (j + 1 < n && rd.out[j + 1] != was[j + 1])
            j++;
        const std::string now = byteword(rd.out[i]) + " where the macro file has " + byteword(was[i]);
        rd.add(rd.where(rd.w.source(i)), false, chkheader,
               i == j ? "header byte " + num(i) + " is " + now
                      : "header bytes " + num(i) + " to " + num(j) + " are not the macro file's (byte " + num(i) +
                            " is " + now + "): characters added to or taken from the header move the bytes after them");
        i = j;
    }
}

// The length of the UTF-8 sequence of two to four bytes at s, 0 when none starts there.
size_t utf8len(std::string_view s)
{
    const auto c = uint8_t(s[0]);
    const size_t n = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    if (n == 0 || s.size() < n)
        return 0;
    for (size_t i = 1; i < n; i++)
        if ((uint8_t(s[i]) & 0xc0) != 0x80)
            return 0;
    return n;
}

// A raw UTF-8 character among the keys: each of its bytes is typed as a key of its own.
void rawutf8(reading& rd, uint32_t at, std::string_view seq)
{
    std::string keys;
    for (char c : seq)
        keys += "{" + num(uint8_t(c)) + "}";
    // U+0080 to U+009F are controls a terminal obeys: those are not shown
    const bool c1 = uint8_t(seq[0]) == 0xc2 && uint8_t(seq[1]) < 0xa0;
    std::string msg = "the raw UTF-8 character " + (c1 ? std::string() : "'" + std::string(seq) + "' ") + "is read as " +
                      plural(long(seq.size()), "key") + ", " + keys;
    for (unsigned v = 128; v < 256; v++)
        if (seq == glyphs[v - 128]) {
            msg += ": write {" + num(v) + "} for the key " + std::string(seq) + " of code page 437";
            break;
        }
    rd.add(rd.where(at), false, chkraw, msg);
}

// Raw bytes among the keys that a reader of the text cannot see as keys: control bytes (the tab told
// apart, 127 written raw by tolvenka M itself), UTF-8 characters an editor typed, a CR alone.
void rawkeys(reading& rd)
{
    const std::string_view t(reinterpret_cast<const char*>(rd.t.data()), rd.n);
    for (const span& p : rd.w.plains)
        for (uint32_t i = p.out < hdrlen ? std::min(hdrlen - p.out, p.len) : 0; i < p.len; i++) {
            const auto c = uint8_t(t[p.at + i]);
            if (c < 32) {
                const std::string key = c ? "{" + std::string(ctlnames[c]) + "}" : "{000}";
                rd.add(rd.where(p.at + i), false, chkraw,
                       "a raw control byte " + num(c) + " is typed as the key " + key + ", unseen in the text: write " +
                           key);
            } else if (const size_t n = c >= 128 ? utf8len(t.substr(p.at + i, p.len - i)) : 0; n) {
                rawutf8(rd, p.at + i, t.substr(p.at + i, n));
                i += uint32_t(n - 1);
            }
        }
    // a CR alone, dropped as a line end is: the key stream only, past the header's last byte
    const uint32_t from = rd.size >= hdrlen ? rd.where(rd.w.source(hdrlen - 1)) + 1 : uint32_t(rd.file.size());
    for (uint32_t q = from; q < rd.file.size(); q++)
        if (rd.file[q] == '\r' && (q + 1 == rd.file.size() || rd.file[q + 1] != '\n'))
            rd.add(q, false, chkraw, "a CR alone in mid-line is dropped when read: write {CR} for the key");
}

// Lines of git's conflict markers, which the reader would take for keys.
void conflicts(reading& rd)
{
    for (uint32_t l = 1; l <= rd.ln.starts.size(); l++) {
        const std::string_view s = rd.ln.line(rd.file, l);
        for (const char* m : {"<<<<<<<", "|||||||", "=======", ">>>>>>>"})
            if (s.starts_with(m) && (s.size() == 7 || (m[0] != '=' && s[7] == ' ')))
                rd.add(rd.ln.starts[l - 1], true, chkconflict,
                       "a line of git's conflict markers: the merge is not finished here, and tolvenka A would read "
                       "the line as keys");
    }
}

}  // namespace

std::vector<finding> headershift(std::span<const uint8_t> text, uint16_t trig, std::span<const uint8_t> was)
{
    reading rd(text, trig);
    if (!was.empty() && readtext(rd))
        shiftwith(rd, was);
    std::erase_if(rd.v, [](const finding& f) { return f.kind != chkheader; });
    return std::move(rd.v);
}

std::vector<finding> checktext(std::span<const uint8_t> file, uint16_t trig, std::span<const uint8_t> was)
{
    reading rd(file, trig);
    if (readtext(rd)) {
        headerseen hs;
        tokens(rd, hs);
        header(rd, hs);
        markers(rd);
        tabs(rd);
        zone(rd);
        if (!was.empty())
            shiftwith(rd, was);
        against(rd, was);
        conflicts(rd);
        rawkeys(rd);
        if (rd.r > int32_t(outcap))
            rd.add(rd.where(rd.w.source(outcap)), true, chksize,
                   "the macro passes the " + grouped(outcap) + " bytes that tolvenka A writes here (" +
                       num(rd.r) + " bytes in all): tolvenka A stops with 'asciitomac convert error 1'");
        tokenspans(rd.v, rd.w.toks, rd.ln, rd.tabs, rd.n);
        if (rd.more)
            ::add(rd.v, rd.ln, rd.moreat, false, chksize,
                  plural(rd.more, "more finding") + " not shown: a file shows " + num(findmax) + " at most");
    }
    sortfind(rd.v);
    return std::move(rd.v);
}
