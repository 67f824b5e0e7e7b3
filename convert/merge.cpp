// The merge of three macro files on buffers: lines of the text form by keys, the header as bytes, a
// text form that loses bytes as bytes.
#include "merge.h"

#include <algorithm>

#include "rt.h"

namespace {

using bytes = std::vector<uint8_t>;

// A text's lines, each with its line end.
using lines = std::vector<std::string_view>;
lines split(std::string_view t)
{
    lines r;
    for (size_t at = 0; at < t.size();) {
        const size_t nl = t.find('\n', at);
        const size_t end = nl == std::string_view::npos ? t.size() : nl + 1;
        r.push_back(t.substr(at, end - at));
        at = end;
    }
    return r;
}

// Base lines [bf, bt) that a side has as its lines [sf, st).
struct hunk {
    size_t bf, bt, sf, st;
};

// The least cells of the table of common lines: past it the texts differ
// too much to be merged by lines.
constexpr size_t cellmax = size_t(1) << 23;

// The hunks of s's lines [sf, st) against o's [of, ot), by the longest common run of lines
// between their common start and end.  False when too large.
bool lcs(const lines& o, size_t of, size_t ot, const lines& s, size_t sf, size_t st, std::vector<hunk>& h)
{
    size_t p = 0, q = 0;
    while (of + p < ot && sf + p < st && o[of + p] == s[sf + p])
        p++;
    while (q < ot - of - p && q < st - sf - p && o[ot - 1 - q] == s[st - 1 - q])
        q++;
    const size_t n = ot - of - p - q, m = st - sf - p - q;
    if ((n + 1) * (m + 1) > cellmax)
        return false;
    std::vector<uint16_t> tab((n + 1) * (m + 1));
    auto at = [&](size_t i, size_t j) -> uint16_t& { return tab[i * (m + 1) + j]; };
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;)
            at(i, j) = o[of + p + i] == s[sf + p + j] ? uint16_t(at(i + 1, j + 1) + 1) : std::max(at(i + 1, j), at(i, j + 1));
    auto same = [&](size_t i, size_t j) { return i < n && j < m && o[of + p + i] == s[sf + p + j]; };
    for (size_t i = 0, j = 0; i < n || j < m;) {
        if (same(i, j)) {
            i++, j++;
            continue;
        }
        hunk k{of + p + i, 0, sf + p + j, 0};
        while ((i < n || j < m) && !same(i, j))
            if (j < m && (i == n || at(i, j + 1) >= at(i + 1, j)))
                j++;
            else
                i++;
        k.bt = of + p + i;
        k.st = sf + p + j;
        h.push_back(k);
    }
    return true;
}

// A text's typed lines, each the run of its lines to one that ends in an Enter, as one line; at:
// where each begins in the text's lines, and its end.
lines typed(const lines& l, std::vector<size_t>& at)
{
    lines r;
    at = {0};
    for (size_t i = 0; i < l.size(); i++)
        if (i + 1 == l.size() || enterline(l[i])) {
            r.emplace_back(l[at.back()].data(), size_t(l[i].data() + l[i].size() - l[at.back()].data()));
            at.push_back(i + 1);
        }
    return r;
}

// A side's hunks against the base: typed lines matched first, then the lines within the typed lines
// changed, so that a line of one typed line never pairs with a line of another (a " {CR}" ends many).
bool diff(const lines& o, const lines& s, std::vector<hunk>& h)
{
    std::vector<size_t> ato, ats;
    const lines to = typed(o, ato), ts = typed(s, ats);
    std::vector<hunk> t;
    if (!lcs(to, 0, to.size(), ts, 0, ts.size(), t))
        return false;
    for (const hunk& k : t)
        if (!lcs(o, ato[k.bf], ato[k.bt], s, ats[k.sf], ats[k.st], h))
            return false;
    return true;
}

// A side's lines for base lines [lo, hi), its hunks [from, to) applied.
std::string version(const lines& o, const lines& s, const std::vector<hunk>& h, size_t from, size_t to, size_t lo,
                    size_t hi)
{
    std::string r;
    for (size_t i = from; i < to; i++) {
        for (; lo < h[i].bf; lo++)
            r += o[lo];
        for (size_t j = h[i].sf; j < h[i].st; j++)
            r += s[j];
        lo = h[i].bt;
    }
    for (; lo < hi; lo++)
        r += o[lo];
    return r;
}

// One stretch of the merge: base lines [lo, hi), and each side's version of them.
struct stretch {
    size_t lo, hi;
    bool ina, inb;  // changed by ours, by theirs
    std::string va, vb;
};

// The three merged, each stretch that a side changed told to at; the base lines between them
// told to copy.  False when too large.
template <class At, class Copy>
bool merge3(const lines& o, const lines& a, const lines& b, At at, Copy copy)
{
    std::vector<hunk> ha, hb;
    if (!diff(o, a, ha) || !diff(o, b, hb))
        return false;
    size_t ia = 0, ib = 0, done = 0;
    while (ia < ha.size() || ib < hb.size()) {
        const bool froma = ib == hb.size() || (ia < ha.size() && ha[ia].bf <= hb[ib].bf);
        const size_t lo = froma ? ha[ia].bf : hb[ib].bf;
        size_t hi = lo, ja = ia, jb = ib;
        // hunks that share a base line or a starting point go together
        for (bool grew = true; grew;) {
            grew = false;
            for (auto [h, j] : {std::pair{&ha, &ja}, std::pair{&hb, &jb}})
                if (*j < h->size() && ((*h)[*j].bf < hi || (*h)[*j].bf == lo)) {
                    hi = std::max(hi, (*h)[*j].bt);
                    ++*j;
                    grew = true;
                }
        }
        for (; done < lo; done++)
            copy(o[done]);
        at(stretch{lo, hi, ja != ia, jb != ib, version(o, a, ha, ia, ja, lo, hi), version(o, b, hb, ib, jb, lo, hi)});
        done = hi;
        ia = ja;
        ib = jb;
    }
    for (; done < o.size(); done++)
        copy(o[done]);
    return true;
}

// A text read as tolvenka A reads it, tabs expanded, into the bytes it writes; false past them.
bool readback(std::span<const uint8_t> text, bytes& mac)
{
    struct quiet final : a2mwatch {
        void token(const a2mtoken&) override {}
        void marker(uint32_t, uint32_t) override {}
        void plain(uint32_t, uint32_t, uint32_t) override {}
    } w;
    convreset();
    uint16_t len = uint16_t(text.size());
    uint8_t* t = text.size() > maxlen ? nullptr : detab(text.data(), &len);
    if (!t)
        return false;
    mac.resize(outcap);
    const int32_t r = asciiscan(t, len, mac.data(), outcap, w);
    tolvenka::xfree(t);
    mac.resize(r < 0 ? 0 : size_t(r));
    return r >= 0;
}

// The text form of a macro file whose bytes it brings back whole; false for any other.
bool wholetext(std::span<const uint8_t> m, uint16_t trig, std::string& text, size_t& keys)
{
    bytes back;
    return keylayout(m, trig, text, &keys) &&
           readback(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), back) &&
           std::ranges::equal(back, m);
}

// A side of a conflict, ending at a line end so that a marker after it is a line of its own: the
// reader drops a line end, so one added changes no key.
std::string ended(std::string_view s)
{
    std::string r(s);
    if (!r.empty() && r.back() != '\n')
        r += "\r\n";
    return r;
}

// A label as a marker's line holds it: no control bytes.
std::string label(std::string_view s)
{
    std::string r;
    for (const char c : s)
        r += uint8_t(c) < 32 || c == 127 ? '?' : c;
    return r;
}

// git's markers around ours and theirs (the base too, by how.style); zdiff3 takes the lines both
// sides begin and end with out of them.
void conflictof(std::string_view va, std::string_view was, std::string_view vb, const mergeopts& how,
                std::string& out)
{
    lines a = split(va), b = split(vb);
    size_t p = 0, q = 0;
    if (how.style == stylezdiff3) {
        while (p < a.size() && p < b.size() && a[p] == b[p])
            p++;
        while (q < a.size() - p && q < b.size() - p && a[a.size() - 1 - q] == b[b.size() - 1 - q])
            q++;
    }
    auto join = [](const lines& l, size_t from, size_t to) {
        std::string r;
        for (size_t i = from; i < to; i++)
            r += l[i];
        return r;
    };
    out += join(a, 0, p);
    out += "<<<<<<< " + label(how.ours) + "\r\n" + ended(join(a, p, a.size() - q));
    if (how.style != stylemerge)
        out += "||||||| " + label(how.base) + "\r\n" + ended(was);
    out += "=======\r\n" + ended(join(b, p, b.size() - q)) + ">>>>>>> " + label(how.theirs) + "\r\n";
    out += join(a, a.size() - q, a.size());
}

// One of the three versions.
struct side {
    std::span<const uint8_t> m;
    std::string text;  // by keys, when whole
    size_t keys = 0;   // where its keys' lines begin
    bool whole = false;
    std::string_view keylines() const { return std::string_view(text).substr(keys); }
};

// The header's lines of the text form.
std::string headlines(std::span<const uint8_t> m, uint16_t trig)
{
    std::string t;
    keylayout(m.first(hdrlen), trig, t);
    return t + "\r\n";
}

// The keys merged into out's text, the header bytes into head.
mergestatus bykeys(const side& o, const side& a, const side& b, const mergeopts& how, mergeresult& out)
{
    bytes base(o.m.begin(), o.m.end()), head;
    if (o.m.empty())  // a base byte that is neither side's where they differ
        for (size_t i = 0; i < hdrlen; i++)
            base.push_back(a.m[i] == b.m[i] ? a.m[i] : uint8_t(a.m[i] + 1 == b.m[i] ? a.m[i] + 2 : a.m[i] + 1));
    out.clash = bytemerge(base, a.m, b.m, hdrlen, head);
    std::string keys;
    out.keys = linemerge(o.keylines(), a.keylines(), b.keylines(), how, keys);
    if (out.keys < 0)
        return out.status = mergelarge;
    if (out.keys > 0 || !out.clash.empty()) {
        out.text = headlines(head, how.trig);
        bytes back;  // two sides' bytes side by side can read as one mark ("\\" and a line end)
        const std::span<const uint8_t> t(reinterpret_cast<const uint8_t*>(out.text.data()), out.text.size());
        out.mixed = out.clash.empty() && !(readback(t, back) && back == head);
        if (!out.clash.empty() || out.mixed) {  // each side's own header: a mix of the two is what neither wrote
            out.text.clear();
            conflictof(headlines(a.m, how.trig), headlines(base, how.trig), headlines(b.m, how.trig),
                       {how.trig, how.style == stylemerge ? stylemerge : stylediff3, how.ours, how.base, how.theirs},
                       out.text);
        }
        out.text += keys;
        return out.status = mergeconflict;
    }
    // the merged keys after ours' header lines begin at byte 100
    const std::string t = a.text.substr(0, a.keys) + keys;
    if (!readback(std::span(reinterpret_cast<const uint8_t*>(t.data()), t.size()), out.mac)) {
        out.why = "its macro passes " + grouped(outcap) + " bytes (asciitomac convert error 1)";
        return out.status = mergeunread;
    }
    std::copy(head.begin(), head.end(), out.mac.begin());
    return out.status = mergeclean;
}

}  // namespace

mergestatus macmerge(std::span<const uint8_t> base, std::span<const uint8_t> ours, std::span<const uint8_t> theirs,
                     const mergeopts& how, mergeresult& out)
{
    out = {};
    // added on both sides: no base, so every difference is a conflict
    const bool added = base.empty() && ismacro(ours) && ismacro(theirs);
    if (!added && (!ismacro(base) || !ismacro(ours) || !ismacro(theirs)))
        return out.status = mergenotmac;
    side o{base, {}}, a{ours, {}}, b{theirs, {}};
    for (side* s : {&o, &a, &b})
        s->whole = (added && s == &o) || wholetext(s->m, how.trig, s->text, s->keys);
    if (o.whole && a.whole && b.whole)
        return bykeys(o, a, b, how, out);
    if (spanmerge(base, ours, theirs, out.mac) <= 0)
        return out.status = mergebytes;
    out.size = out.mac.size();
    if (out.size > maxlen) {
        out.mac.clear();
        return out.status = mergetoobig;
    }
    return out.status = mergeclean;
}

int linemerge(std::string_view base, std::string_view ours, std::string_view theirs, const mergeopts& how,
              std::string& out)
{
    int n = 0;
    const lines o = split(base);
    auto at = [&](const stretch& s) {
        if (!s.ina || !s.inb || s.va == s.vb) {
            out += s.ina ? s.va : s.vb;
            return;
        }
        std::string was;
        for (size_t i = s.lo; i < s.hi; i++)
            was += o[i];
        conflictof(s.va, was, s.vb, how, out);
        n++;
    };
    if (!merge3(o, split(ours), split(theirs), at, [&](std::string_view l) { out += l; }))
        return -1;
    return n;
}

std::vector<uint32_t> bytemerge(std::span<const uint8_t> o, std::span<const uint8_t> a, std::span<const uint8_t> b,
                                size_t n, std::vector<uint8_t>& out)
{
    std::vector<uint32_t> clash;
    out.assign(a.begin(), a.begin() + long(n));
    for (size_t i = 0; i < n; i++)
        if (a[i] == o[i])
            out[i] = b[i];
        else if (b[i] != o[i] && b[i] != a[i])
            clash.push_back(uint32_t(i));
    return clash;
}

namespace {

// The bytes of a side changed from the base: one span, as a common prefix
// and suffix leave it.
struct change {
    size_t from, to;  // in the base
    size_t len;       // the side's bytes in its place
};
change changed(std::span<const uint8_t> o, std::span<const uint8_t> s)
{
    size_t p = 0;
    while (p < o.size() && p < s.size() && o[p] == s[p])
        p++;
    size_t q = 0;
    while (q < o.size() - p && q < s.size() - p && o[o.size() - 1 - q] == s[s.size() - 1 - q])
        q++;
    return {p, o.size() - q, s.size() - q - p};
}

}  // namespace

namespace {

// Two sides' changes as one span each, both made where they touch no byte in common: the merge of
// files too large to compare byte by byte.  False for any other.
bool onespan(std::span<const uint8_t> o, std::span<const uint8_t> a, std::span<const uint8_t> b, bytes& out)
{
    change ca = changed(o, a), cb = changed(o, b);
    std::span<const uint8_t> first = a, second = b;
    if (cb.from < ca.from) {
        std::swap(ca, cb);
        std::swap(first, second);
    }
    if (ca.to >= cb.from)
        return false;  // the same bytes, or side by side: which goes first is not known
    out.assign(o.begin(), o.begin() + long(ca.from));
    out.insert(out.end(), first.begin() + long(ca.from), first.begin() + long(ca.from + ca.len));
    out.insert(out.end(), o.begin() + long(ca.to), o.begin() + long(cb.from));
    out.insert(out.end(), second.begin() + long(cb.from), second.begin() + long(cb.from + cb.len));
    out.insert(out.end(), o.begin() + long(cb.to), o.end());
    return true;
}

// Each byte a line of its own.
lines each(std::span<const uint8_t> s)
{
    lines r;
    const char* p = reinterpret_cast<const char*>(s.data());
    for (size_t i = 0; i < s.size(); i++)
        r.emplace_back(p + i, 1);
    return r;
}

}  // namespace

int spanmerge(std::span<const uint8_t> o, std::span<const uint8_t> a, std::span<const uint8_t> b,
              std::vector<uint8_t>& out)
{
    auto eq = [](std::span<const uint8_t> x, std::span<const uint8_t> y) { return std::ranges::equal(x, y); };
    if (eq(a, o) || eq(a, b) || eq(b, o)) {
        const std::span<const uint8_t> w = eq(b, o) ? a : b;
        out.assign(w.begin(), w.end());
        return 1;
    }
    bool clash = false;
    out.clear();
    auto put = [&](std::string_view s) { out.insert(out.end(), s.begin(), s.end()); };
    auto at = [&](const stretch& s) {
        clash = clash || (s.ina && s.inb && s.va != s.vb);
        put(s.ina ? s.va : s.vb);
    };
    if (merge3(each(o), each(a), each(b), at, put))
        return clash ? 0 : 1;
    return onespan(o, a, b, out) ? 1 : -1;
}
