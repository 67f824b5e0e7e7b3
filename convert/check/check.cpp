// The checks.  A text form is read by the converter's own reading loop
// (asciiscan over detabwide's expansion), which tells what it reads; the
// findings are placed back in the file through the tab expansion.
#include "check.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>

#include "convert.h"
#include "rt.h"

namespace {

// Checks a macro in either form and gives back findings ordered by place, for render to print.
// checktext expands the tabs, lets the reader run over the result with a watch that records
// tokens, markers and output spans, and then judges that record against the 100-byte header and
// the key names. checkmac goes round the other way: mactoascii writes the text form, the same
// reader reads it back, and the bytes are compared with the macro. layout recomputes where the
// writer put each item, so that a difference can be told as a macro offset.
constexpr uint32_t outcap = 10000;  // what tolvenka writes at most
constexpr uint32_t maxlen = 0xFFFF; // the converters' 16-bit lengths
// The message texts below spell out 100, 61, 10,000 and 65,536 as literals, so a change to one of
// these constants needs the wording changed with it.
constexpr uint32_t hdrlen = 100;
constexpr uint32_t modebyte = 61;
constexpr unsigned linemax = 69;    // the writer breaks a line this long
constexpr unsigned nctl = sizeof ctlnames / sizeof ctlnames[0];
// Doubles as the bound for scan codes: layout and checkmac take a code at or above it as having no
// name, which the writer puts out as {000}{ddd}.
constexpr unsigned nextn = sizeof extnames / sizeof extnames[0];

std::string num(long v) { return std::to_string(v); }

std::string plural(long v, const char* what) { return num(v) + " " + what + (v == 1 || v == -1 ? "" : "s"); }

// d is the actual byte position less the expected one. A mode token at byte 64 instead of 61 gives
// 3, "3 bytes later"; a key stream that starts at 98 instead of 100 gives -2, "2 bytes earlier".
std::string shift(long d)
{
    return d > 0 ? "the key stream shifts " + plural(d, "byte") + " later"
                 : "the key stream shifts " + plural(-d, "byte") + " earlier";
}

// The first name must match whole, the second only as a prefix, because resolve() in the converter
// also compares just that many characters. A name that merely begins with crnames[1] is therefore
// read as that mode.
bool ismode(std::string_view s)
{
    return s == crnames[0] || s.substr(0, std::strlen(crnames[1])) == crnames[1];
}

// What the reader reports, kept in order.
struct span {
    uint32_t at;   // in the expanded text
    uint32_t out;  // where its bytes went
    uint32_t len;  // bytes written
};

// The recorder handed to asciiscan. Token names are views into the expanded text, so that buffer
// has to outlive the watch. Spans arrive in rising output order, which the binary search in
// source() depends on.
struct watch final : a2mwatch {
    std::vector<a2mtoken> toks;
    std::vector<std::pair<uint32_t, uint32_t>> marks;
    std::vector<span> spans;  // plain runs and tokens, by output

    void token(const a2mtoken& t) override
    {
        toks.push_back(t);
        // Must agree with the length that the reader's emit() computes: two bytes for an extended
        // key, the name and its braces for an unresolved token, one byte otherwise.
        uint32_t n = t.kind == a2mext ? 2 : t.kind == a2mnone ? uint32_t(t.name.size()) + 2 : 1;
        spans.push_back({t.at, t.out, n});
    }
    void marker(uint32_t at, uint32_t len) override { marks.emplace_back(at, len); }
    void plain(uint32_t at, uint32_t len, uint32_t out) override
    {
        if (!spans.empty()) {
            span& s = spans.back();
            // The reader may report a plain run in pieces of up to 16 bytes. A piece that
            // continues the last span in both text and output is joined to it: 16 bytes at 0 and
            // 16 more at 16 become one span of 32. A dropped line break leaves a gap in the text
            // positions and so starts a new span.
            if (s.at + s.len == at && s.out + s.len == out) {
                s.len += len;
                return;
            }
        }
        spans.push_back({at, out, len});
    }
    // The text position that gave output byte q (its token's "{").
    uint32_t source(uint32_t q) const
    {
        // Finds the first span that starts after q and steps back one, to the last span starting
        // at or before q. With nothing recorded the answer is position 0.
        auto it = std::upper_bound(spans.begin(), spans.end(), q,
                                   [](uint32_t v, const span& s) { return v < s.out; });
        if (it == spans.begin())
            return 0;
        --it;
        bool istok = false;
        for (const a2mtoken& t : toks)  // rare: only for the few findings that ask
            if (t.at == it->at) {
                istok = true;
                break;
            }
        // Inside a plain run the offset carries over one to one: for a span at text 120, output
        // 100, length 10, byte 104 came from 124. A q past the end of the span is held to its last
        // character, here 129. A token has no such inner mapping, so its "{" stands for what it
        // wrote.
        return istok ? it->at : it->at + std::min(q - it->out, it->len ? it->len - 1 : 0);
    }
};

// Lines and columns of the file as written.
struct lines {
    std::vector<uint32_t> starts{0};
    explicit lines(std::span<const uint8_t> f)
    {
        for (uint32_t i = 0; i < f.size(); i++)
            if (f[i] == '\n')
                starts.push_back(i + 1);
    }
    std::pair<uint32_t, uint32_t> at(uint32_t off) const
    {
        auto it = std::upper_bound(starts.begin(), starts.end(), off);
        size_t l = size_t(it - starts.begin());
        return {uint32_t(l), off - starts[l - 1] + 1};
    }
};

// Fills a table in which cell (i, j) is the cost of turning the first i characters of a into the
// first j of b; the last cell is the answer. The comparison respects case, so nearname tests for a
// case-only difference beforehand.
unsigned distance(std::string_view a, std::string_view b)
{
    // Levenshtein, with a transposition counted as one edit
    std::vector<unsigned> d((a.size() + 1) * (b.size() + 1));
    auto at = [&](size_t i, size_t j) -> unsigned& { return d[i * (b.size() + 1) + j]; };
    for (size_t i = 0; i <= a.size(); i++)
        at(i, 0) = unsigned(i);
    for (size_t j = 0; j <= b.size(); j++)
        at(0, j) = unsigned(j);
    for (size_t i = 1; i <= a.size(); i++)
        for (size_t j = 1; j <= b.size(); j++) {
            unsigned c = a[i - 1] == b[j - 1] ? 0 : 1;
            unsigned v = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + c});
            // The last two characters are the same pair crossed over, so both are taken back at
            // the cost of one edit: "Ecs" to "Esc" costs 1 here, where plain substitution would
            // cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                v = std::min(v, at(i - 2, j - 2) + 1);
            at(i, j) = v;
        }
    return at(a.size(), b.size());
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

// The words of the first line of a name, as far as a message shows it.
std::string shown(std::string_view name)
{
    // Cuts at the first line end or further "{", since an unclosed token can hold the rest of the
    // file and would otherwise flood the message.
    size_t cut = name.find_first_of("\r\n{");
    if (cut != std::string_view::npos)
        return visible(name.substr(0, cut)) + "...";
    return visible(name);
}

// off is an offset in the file as written. A caller that holds a position in the expanded text
// maps it back first.
void add(std::vector<finding>& v, const lines& ln, uint32_t off, bool error, chkkind k,
         std::string text, std::string name = {})
{
    auto [l, c] = ln.at(off);
    v.push_back({l, c, error, k, std::move(text), std::move(name)});
}

void sortfind(std::vector<finding>& v)
{
    // The stable sort keeps findings at the same line and column in the order in which they were
    // added.
    std::stable_sort(v.begin(), v.end(), [](const finding& a, const finding& b) {
        return a.line != b.line ? a.line < b.line : a.col < b.col;
    });
}

}  // namespace

std::string visible(std::string_view s, size_t max)
{
    return tolvenka::showtext(s, {.always = true, .hex = true, .cut = max}, nullptr);
}

// Returns the suggested spelling, or an empty string when nothing is close enough. Aliases are
// tried first, ignoring case, since a word such as "enter" is nowhere near "CR" by edits. After
// them the name tables are searched for the smallest distance, and a tie goes to the name met
// first.
std::string nearname(std::string_view s)
{
    const std::string ls = lower(s);
    for (auto& a : aliases)
        if (ls == a[0] && resolves(a[1]))
            return a[1];
    std::string best;
    unsigned bestd = ~0u;
    auto consider = [&](const char* n) {
        // A suggestion must work when typed, so a table name that the lookup does not resolve is
        // passed over.
        if (!resolves(n))
            return;
        const size_t nl = std::strlen(n);
        // past two edits by length alone: never returned, so not measured
        if ((nl > s.size() ? nl - s.size() : s.size() - nl) > 2)
            return;
        // Scores are shifted by one so that 0 can mean "differs in case alone". One edit scores 2
        // and two edits score 3, which is why the limit below is most + 1.
        unsigned d = lower(n) == ls ? 0 : distance(s, n) + 1;
        if (d < bestd) {
            bestd = d;
            best = n;
        }
    };
    // Starts at 1 because index 0 is what the lookups return for "not found".
    for (unsigned i = 1; i < nctl; i++)
        consider(ctlnames[i]);
    for (unsigned i = 1; i < nextn; i++)
        consider(extnames[i]);
    // a case-only difference always; else up to two edits, fewer for short names
    unsigned most = s.size() <= 3 ? 1 : 2;
    return bestd == 0 || bestd <= most + 1 ? best : std::string();
}

std::vector<finding> checktext(std::span<const uint8_t> file)
{
    std::vector<finding> v;
    // Positions are 32-bit and the reader's capacity is the expansion and
    // one: a text whose expansion could pass that is not read, only told.
    if (uint64_t(file.size()) * std::max<uint16_t>(tabwidth, 1) >= 0xFFFFFFFF) {
        v.push_back({1, 1, true, chksize,
                     "the file has " + num(long(file.size())) +
                         " bytes; tolvenka reads no file of 65,536 bytes or more",
                     {}});
        return v;
    }
    const lines ln(file);
    if (file.empty()) {
        // the driver reads no record of an empty file
        add(v, ln, 0, true, chksize, "the file is empty: tolvenka A stops with 'Error reading'");
        return v;
    }
    // Reading goes on after this finding, so the other mistakes in an oversized file are reported
    // in the same pass.
    if (file.size() > maxlen)
        add(v, ln, 0, true, chksize,
            "the file has " + num(long(file.size())) +
                " bytes; tolvenka reads no file of 65,536 bytes or more");

    std::vector<tabspan> tabs;
    // From here on there are two coordinate systems: the reader's positions lie in t, the findings
    // need offsets in file, and where() converts the first into the second.
    const std::vector<uint8_t> t = detabwide(file.data(), uint32_t(file.size()), &tabs);
    const auto n = uint32_t(t.size());
    auto where = [&](uint32_t pos) { return detabfrom(tabs, pos); };
    // an edited text repeats its mistakes: look each name up once
    std::map<std::string, std::string, std::less<>> nears;
    // The reference returned stays valid while more names are added, because map nodes do not
    // move.
    auto near = [&](std::string_view name) -> const std::string& {
        auto it = nears.find(name);
        if (it == nears.end())
            it = nears.emplace(std::string(name), nearname(name)).first;
        return it->second;
    };
    if (n > maxlen && file.size() <= maxlen) {
        uint32_t off = 0;
        // Blames the first tab whose expansion ends past the limit: one placed at 65,530 with a
        // width of 6 reaches 65,536.
        for (const tabspan& s : tabs)
            if (s.to + s.width > maxlen) {
                off = s.from;
                break;
            }
        add(v, ln, off, true, chksize,
            "tab expansion passes 65,535 bytes here (" + num(n) +
                " in all): tolvenka A refuses the file");
    }

    watch w;
    // One byte more than the text, because an unclosed token that does not resolve is copied with
    // a closing brace added: "{abc" at the end is 4 characters and becomes the 5 bytes "{abc}".
    // Such a token takes the rest of the text, so this can happen once at most.
    std::vector<uint8_t> out(size_t(n) + 1);
    const int32_t r = asciiscan(t.data(), n, out.data(), n + 1, w);
    const uint32_t size = r < 0 ? 0 : uint32_t(r);

    // key tokens
    const a2mtoken* modetok = nullptr;   // the header token that gives byte 61
    const a2mtoken* firstkey = nullptr;  // the first token of the key stream
    const a2mtoken* strayed = nullptr;   // a mode name past the header zone
    bool modeseen = false;               // a mode name in the header zone
    for (const a2mtoken& k : w.toks) {
        const uint32_t at = where(k.at);
        const std::string tok = "{" + shown(k.name) + (k.end < n ? "}" : "");
        // For an unclosed token end equals n, one past the text, so the message names the last
        // byte of the file instead.
        if (k.end >= n) {
            auto [l, c] = ln.at(uint32_t(file.size() ? file.size() - 1 : 0));
            add(v, ln, at, true, chkunclosed,
                "'{' is never closed: the token takes the rest of the file, to line " + num(l) +
                    ", column " + num(c));
        } else if (k.name.find_first_of("\r\n{") != std::string_view::npos) {
            auto [l, c] = ln.at(where(k.end));
            add(v, ln, at, true, chkunclosed,
                "'{' is not closed on its line: the token runs on to the '}' at line " + num(l) +
                    ", column " + num(c));
        }

        if (k.kind == a2mhead) {
            // The reader turns a token in the header zone into one byte whatever its name. What
            // matters is therefore where that byte lands: a mode name belongs at output byte 61,
            // and anywhere else it shows that the header has gained or lost bytes before it.
            if (ismode(k.name)) {
                modeseen = true;
                if (k.out == modebyte && !modetok)
                    modetok = &k;
                else if (k.out != modebyte)
                    add(v, ln, at, true, chkheader,
                        tok + " gives header byte " + num(k.out) + ", not the mode byte 61: " +
                            shift(long(k.out) - long(modebyte)));
            } else if (k.out == modebyte) {
                modetok = &k;
                add(v, ln, at, false, chkheader,
                    tok + " stands where the mode token goes and is read as the mode byte " +
                        num(k.code) + "; write {MANUALCR} or {AUTOCR}");
            } else {
                add(v, ln, at, true, chkheader,
                    tok + " in the header zone (text position 0 to 98) is read as the one header byte " +
                        num(k.code) + ", not as a key or as its characters: " +
                        shift(-long(std::min<uint32_t>(k.end, n - 1) - k.at)));
            }
            continue;
        }
        if (!firstkey)
            firstkey = &k;
        if (k.kind == a2mnum) {
            // The byte written is the low eight bits: {300} is written as 44. {256} does not come
            // this way, since its byte is 0 and its name does not begin with 0; the reader leaves
            // it unresolved.
            if (k.value < 0 || k.value > 255)
                add(v, ln, at, false, chknumber,
                    tok + " is the value " + num(k.value) + ", written as the byte " + num(k.code) +
                        " (values wrap at 256)");
            // The reader stops at the first character that is not a digit, or after three decimal
            // or two hex digits. In {12ab} the "12" is used and "ab" is ignored.
            if (k.used < k.name.size())
                add(v, ln, at, false, chknumber,
                    tok + ": only '" + visible(k.name.substr(0, k.used)) + "' is read as the number (" +
                        num(k.code) + "); '" + visible(k.name.substr(k.used)) + "' is ignored");
            continue;
        }
        if (k.kind != a2mnone)
            continue;
        if (ismode(k.name) && !strayed)
            strayed = &k;
        std::string msg = "unknown key name " + tok;
        // The first reason that applies is given: a number whose byte is 0, then a similar name,
        // then a misplaced mode name.
        if (k.used > 0)
            msg += ": read as the number " + num(k.value) +
                   ", whose byte 0 only a name beginning with 0 writes";
        else if (const std::string& s = near(k.name); !s.empty())
            msg += "; did you mean {" + s + "}?";
        else if (ismode(k.name))
            msg += ": the mode token counts only before text position 99";
        msg += " (it is kept as text)";
        // This is the one kind of finding that carries the name itself, apart from the message
        // text.
        add(v, ln, at, true, chkunknown, msg, std::string(k.name));
    }

    // the header
    if (!modetok && !modeseen && size > modebyte) {
        uint32_t src = w.source(modebyte);
        std::string msg = "no mode token gives header byte 61 (the carriage-return mode)";
        if (strayed)
            msg += ": the mode token stands past the header zone and is copied as text at byte " +
                   num(strayed->out) + ", so " + shift(long(strayed->out) - long(modebyte));
        add(v, ln, where(src), true, chkheader, msg);
    }
    // The first token past the header zone shows how many bytes the header really produced. A
    // longer header is not reported here, because plain characters may rightly come before the
    // first key.
    if (firstkey && firstkey->out < hdrlen)
        add(v, ln, where(firstkey->at), true, chkheader,
            "the header ends before this key token, at " + plural(firstkey->out, "byte") +
                " instead of 100: " + shift(long(firstkey->out) - long(hdrlen)));
    else if (size > 0 && size < hdrlen && n <= maxlen)
        add(v, ln, where(w.source(size - 1)), false, chkheader,
            "the macro is " + plural(size, "byte") + ", shorter than its 100-byte header");

    // continuation markers that drop more than the line end
    for (auto [at, len] : w.marks) {
        // The bytes dropped along with the pair. A CR LF or a lone LF is an ordinary continuation;
        // with other text, such as two backslashes followed by "ab", characters are lost and a
        // warning is due.
        std::string_view after(reinterpret_cast<const char*>(t.data()) + at + 2, len > 2 ? len - 2 : 0);
        if (after == "\r\n" || after == "\n")
            continue;
        std::string msg = "two backslashes are a continuation marker: ";
        if (len < 4 && at + len >= n)
            msg += "here at the end they drop the rest of the text";
        else
            msg += "they and the " + plural(long(after.size()), "byte") + " after them ('" +
                   visible(after) + "') are dropped";
        add(v, ln, where(at), false, chkmarker, msg);
    }

    if (r > int32_t(outcap))
        add(v, ln, where(w.source(outcap)), true, chksize,
            "the macro passes the 10,000 bytes that tolvenka A writes here (" + num(r) +
                " bytes in all): tolvenka A stops with 'asciitomac convert error 1'");
    sortfind(v);
    return v;
}

namespace {

// One item of the text form as tolvenka M writes it.
struct item {
    uint32_t off;   // its first byte in the macro
    uint32_t pos;   // its first character in the text form
    uint32_t brk;   // just after its characters: where a line break goes
    uint8_t bytes;  // macro bytes it stands for
    bool token;     // written in braces
    bool marker;    // a line break with a continuation marker follows
};

// The items of the writer's text, with the line breaks it makes: one item
// a header byte, a key, an extended key or an argument byte.  The length
// is checked against the text the writer really made.
std::vector<item> layout(std::span<const uint8_t> m, uint16_t trig, uint32_t& total)
{
    std::vector<item> it;
    bool incmd = false, hexnext = false;
    unsigned left = 0, line = 0;
    uint32_t pos = 0;
    for (uint32_t p = 0; p < m.size();) {
        const uint8_t c = m[p];
        item x{p, pos, 0, 1, false, false};
        unsigned width = 1;
        uint8_t last = c;
        if (p < hdrlen) {
            if (p == modebyte && c <= 1) {
                width = unsigned(std::strlen(crnames[c])) + 2;
                x.token = true;
            }
        } else if (c == 0 && left == 0) {
            if (p + 1 < m.size()) {
                const uint8_t s = m[p + 1];
                x.bytes = 2;
                last = s;
                // The name and its two braces, or the ten characters of {000}{ddd} for a code
                // beyond the table.
                width = s < nextn ? unsigned(std::strlen(extnames[s])) + 2 : 10;
                if (s == trig)
                    incmd = true;
                if (s == 66)
                    incmd = false;
                // Within a command, scan code 61 makes the next two bytes arguments and 62 the
                // next one, written in hex. While left is above 0 a byte is taken as an argument
                // even if it is 0 or printable, so a 0 there does not begin an extended key.
                if (incmd && s == 61)
                    left = 2;
                if (incmd && s == 62) {
                    left = 1;
                    hexnext = true;
                }
            } else {
                width = 5;
            }
            x.token = true;
        } else if (c >= 32 && c < 128 && left == 0) {
        } else if (c >= 128 || left > 0) {
            // A decimal argument is {ddd}, 5 characters. A hex one is {0x} plus one or two digits:
            // 10 takes 5 characters and 255 takes 6.
            width = hexnext ? 4 + (c < 16 ? 1u : 2u) : 5;
            hexnext = false;
            if (left)
                left--;
            x.token = true;
        } else {
            width = unsigned(std::strlen(ctlnames[c])) + 2;
            x.token = true;
        }
        p += x.bytes;
        pos += width;
        x.brk = pos;
        line += width;
        // The break comes after a whole item, so a line can run past 69 but an item is not split.
        // An item ending at 70 puts the next one at 72 after a bare CR LF, or at 74 when its last
        // byte was a space and the two backslashes go in first.
        if (line >= linemax) {
            x.marker = last == 32;
            pos += x.marker ? 4 : 2;
            line = 0;
        }
        it.push_back(x);
    }
    total = pos;
    return it;
}

}  // namespace

std::vector<finding> checkmac(std::span<const uint8_t> m, uint16_t trig)
{
    std::vector<finding> v;
    auto at = [&v](uint32_t off, bool error, std::string text) {
        v.push_back({1, off + 1, error, chkmac, std::move(text), {}});
    };
    if (m.size() > maxlen) {
        at(0, true, "the file has " + num(long(m.size())) +
                        " bytes; tolvenka reads no file of 65,536 bytes or more");
        return v;
    }
    if (m.empty()) {
        at(0, true, "the file is empty: tolvenka M stops with 'Error reading'");
        return v;
    }

    // the writer's own text, as long as the converter can answer
    const uint16_t savetrig = trigkey;
    trigkey = trig;
    incommand = numleft = 0;
    // The largest count that the writer's signed 16-bit answer can report.
    std::vector<char> text(32767);
    const int16_t r = mactoascii(m.data(), text.data(), uint16_t(m.size()), uint16_t(text.size()));
    trigkey = savetrig;
    incommand = numleft = 0;

    uint32_t total = 0;
    const std::vector<item> items = layout(m, trig, total);
    // The last item starting at or before pos; a position within a line break thus belongs to the
    // item before the break.
    auto itemat = [&items](uint32_t pos) -> const item& {
        auto it = std::upper_bound(items.begin(), items.end(), pos,
                                   [](uint32_t p, const item& x) { return p < x.pos; });
        return it == items.begin() ? items.front() : *(it - 1);
    };
    if (r < 0 || uint32_t(r) > outcap) {
        // the first item that, with its line break, does not fit
        uint32_t off = 0;
        for (size_t i = 0; i < items.size(); i++)
            if ((i + 1 < items.size() ? items[i + 1].pos : total) > outcap) {
                off = items[i].off;
                break;
            }
        at(off, true,
           "the text form passes the 10,000 bytes that tolvenka M writes (" +
               (r < 0 ? std::string("more than 32,767") : num(r)) +
               " bytes in all): tolvenka M stops with 'mactoascii convert error 1'");
        if (r < 0)
            return v;
    }
    text.resize(size_t(r));
    // Findings by item are made only when the computed length equals the real one; the byte
    // comparison at the end runs either way.
    const bool mapped = total == uint32_t(r);

    // the way back, through tolvenka A's own reading
    const auto* tb = reinterpret_cast<const uint8_t*>(text.data());
    std::vector<tabspan> tabs;
    const std::vector<uint8_t> e = detabwide(tb, uint32_t(text.size()), &tabs);
    watch w;
    std::vector<uint8_t> back(e.size() + 1);
    const int32_t rb = asciiscan(e.data(), uint32_t(e.size()), back.data(), uint32_t(back.size()), w);
    back.resize(size_t(rb < 0 ? 0 : rb));

    if (mapped) {
        // Where the writer itself put a "{". The positions are added in rising order, as the
        // binary search below requires.
        std::vector<uint32_t> toks;
        for (const item& x : items) {
            if (x.token)
                toks.push_back(x.pos);
            if (x.bytes == 2 && m[x.off + 1] >= nextn)
                toks.push_back(x.pos + 5);  // {000}{ddd}: a scan code with no name
        }
        // Header bytes other than a mode byte of 0 or 1 are not written as tokens, so values that
        // the text form changes or drops cannot survive the trip.
        for (uint32_t p = 0; p < hdrlen && p < m.size(); p++) {
            if (p == modebyte && m[p] <= 1)
                continue;
            if (m[p] == 0)
                at(p, false, "header byte 0 at offset " + num(p) + " is written as a space and comes back as 32");
            else if (m[p] == 13 || m[p] == 10)
                at(p, false, "header byte " + num(m[p]) + " at offset " + num(p) +
                                 " is written raw and dropped when read back");
            else if (m[p] == 9)
                at(p, false, "header byte 9 (a tab) at offset " + num(p) + " comes back as spaces");
        }
        for (const item& x : items)
            if (x.bytes == 2 && m[x.off + 1] == 0)
                at(x.off, false, "the extended key with scan code 0 at offset " + num(x.off) +
                                     " is written {0-error} and comes back as the one byte 0");
        for (const a2mtoken& k : w.toks) {
            const uint32_t tp = detabfrom(tabs, k.at);
            if (std::binary_search(toks.begin(), toks.end(), tp))
                continue;
            // x holds the raw "{" and y the "}" that closed it, or the last character. If the
            // token is unresolved and the macro bytes between them equal what came back, nothing
            // is lost. A line break that the writer put in between becomes part of the name, so
            // the two then differ and the finding stands.
            const item& x = itemat(tp);
            const item& y = itemat(detabfrom(tabs, k.end < e.size() ? k.end : uint32_t(e.size() - 1)));
            const uint32_t last = y.off + y.bytes - 1;
            std::string_view was(reinterpret_cast<const char*>(m.data()) + x.off, last + 1 - x.off);
            std::string_view now(reinterpret_cast<const char*>(back.data()) + k.out,
                                 std::min<size_t>(back.size() - k.out, k.kind == a2mnone ? k.name.size() + 2 : 1));
            if (k.kind == a2mnone && was == now)
                continue;  // "{...}" that no key name resolves comes back as it was
            at(x.off, false, "a raw '{' at offset " + num(x.off) + " starts a key token: bytes " +
                                 num(x.off) + " to " + num(last) + " are read back as {" + shown(k.name) + "}");
        }
        for (auto mk : w.marks) {
            const uint32_t tp = detabfrom(tabs, mk.first);
            const item& x = itemat(tp);
            // A marker of the writer's own begins exactly where its item's characters end; one at
            // another position comes from backslashes in the macro.
            if (x.marker && tp == x.brk)
                continue;  // the writer's own, after its item
            at(x.off, false, "two raw backslashes at offset " + num(x.off) +
                                 " are read back as a continuation marker: they and the two bytes after them are dropped");
        }
    }
    if (back.size() != m.size() || std::memcmp(back.data(), m.data(), m.size()) != 0) {
        bool told = false;
        // Goes by the word "offset" in the message, so the texts above must keep it. The size
        // finding does not contain it and so does not hold back the general one below.
        for (const finding& f : v)
            told = told || (f.kind == chkmac && f.text.find("offset") != std::string::npos);
        if (!told) {
            // Stops at the first byte that differs, or at the shorter length when one side is the
            // beginning of the other.
            size_t k = 0;
            while (k < m.size() && k < back.size() && m[k] == back[k])
                k++;
            at(uint32_t(k), false, "byte " + num(long(k)) + " does not come back from the text form as written");
        }
    }
    std::stable_sort(v.begin(), v.end(), [](const finding& a, const finding& b) { return a.col < b.col; });
    return v;
}

// Gives one line without a line end, in the form "name:3:7: warning: text".
std::string render(const std::string& file, const finding& f)
{
    return file + ":" + num(f.line) + ":" + num(f.col) + ": " + (f.error ? "error" : "warning") + ": " + f.text;
}
