// The checks of a macro file: written by tolvenka M's own writer and read
// back by tolvenka A's reader, every byte that does not come back.
#include "check.h"

#include <algorithm>
#include <cstring>

#include "checkpart.h"
#include "convert.h"

namespace {

using namespace chkpart;

// A macro file written by tolvenka M and read back by tolvenka A.
struct roundtrip {
    std::span<const uint8_t> m;
    items it;                 // the writer's
    std::vector<char> text;   // its text
    int16_t r = 0;            // its answer
    std::vector<tabspan> tabs;
    std::vector<uint8_t> e;   // the text expanded
    watch w;                  // the reader's
    std::vector<uint8_t> back;
    std::vector<finding> v;

    explicit roundtrip(std::span<const uint8_t> mac) : m(mac) {}
    void at(uint32_t off, bool error, std::string msg, chkkind k = chklost)
    {
        v.push_back({1, off + 1, error, k, std::move(msg), {}});
    }
};

// The writer's own text, as long as the converter can answer, from the
// state a run starts with.
void writemac(roundtrip& rt, uint16_t trig) { rt.r = writeof(rt.m, trig, rt.text, rt.it); }

// The text through tolvenka A's own reading.
void readback(roundtrip& rt)
{
    rt.text.resize(size_t(rt.r));
    const auto* tb = reinterpret_cast<const uint8_t*>(rt.text.data());
    rt.e = detabwide(tb, uint32_t(rt.text.size()), &rt.tabs);
    rt.back.resize(rt.e.size() + 1);
    const int32_t rb = asciiscan(rt.e.data(), uint32_t(rt.e.size()), rt.back.data(), uint32_t(rt.back.size()), rt.w);
    rt.back.resize(size_t(rb < 0 ? 0 : rb));
}

// Header bytes and the extended key 0, which the text form cannot carry.
void carried(roundtrip& rt)
{
    const std::span<const uint8_t> m = rt.m;
    for (uint32_t p = 0; p < hdrlen && p < m.size(); p++) {
        if (p == modebyte && m[p] < ncr)
            continue;
        if (m[p] == 0)
            rt.at(p, false, "header byte 0 at offset " + num(p) + " is written as a space and comes back as 32");
        else if (m[p] == 13 || m[p] == 10)
            rt.at(p, false, "header byte " + num(m[p]) + " at offset " + num(p) +
                                " is written raw and dropped when read back");
        else if (m[p] == 9)
            rt.at(p, false, "header byte 9 (a tab) at offset " + num(p) + " comes back as spaces");
    }
    for (const m2aitem& x : rt.it.all)
        if (x.bytes == 2 && m[x.in + 1] == 0)
            rt.at(x.in, false, "the extended key with scan code 0 at offset " + num(x.in) +
                                   " is written {" + extnames[0] + "} and comes back as the one byte 0");
}

// Raw bytes that the reader takes for a key token or a continuation marker.
void misread(roundtrip& rt)
{
    // every "{" the writer wrote in a token of its own
    std::vector<uint32_t> toks;
    for (const m2aitem& x : rt.it.all)
        if (x.token)
            for (uint32_t q = x.at; q < x.at + x.len; q++)
                if (rt.text[q] == '{')
                    toks.push_back(q);
    for (const a2mtoken& k : rt.w.toks) {
        const uint32_t tp = detabfrom(rt.tabs, k.at);
        if (std::binary_search(toks.begin(), toks.end(), tp))
            continue;
        const m2aitem& x = rt.it.at(tp);
        const m2aitem& y = rt.it.at(detabfrom(rt.tabs, k.end < rt.e.size() ? k.end : uint32_t(rt.e.size() - 1)));
        const uint32_t last = y.in + y.bytes - 1;
        std::string_view was(reinterpret_cast<const char*>(rt.m.data()) + x.in, last + 1 - x.in);
        std::string_view now(reinterpret_cast<const char*>(rt.back.data()) + k.out,
                             std::min<size_t>(rt.back.size() - k.out, k.kind == a2mnone ? k.name.size() + 2 : 1));
        if (k.kind == a2mnone && was == now)
            continue;  // "{...}" that no key name resolves comes back as it was
        rt.at(x.in, false, "a raw '{' at offset " + num(x.in) + " starts a key token: bytes " + num(x.in) + " to " +
                               num(last) + " are read back as {" + shown(k.name) + "}");
    }
    for (auto mk : rt.w.marks) {
        const uint32_t tp = detabfrom(rt.tabs, mk.first);
        const m2aitem& x = rt.it.at(tp);
        if (x.brk == 4 && tp == x.at + x.len)
            continue;  // the writer's own, after its item
        rt.at(x.in, false, "two raw backslashes at offset " + num(x.in) +
                               " are read back as a continuation marker: they and the two bytes after them are dropped");
    }
}

// Any other byte that does not come back, when nothing above told it.
void comeback(roundtrip& rt)
{
    const std::span<const uint8_t> m = rt.m;
    if (rt.back.size() == m.size() && std::memcmp(rt.back.data(), m.data(), m.size()) == 0)
        return;
    if (std::any_of(rt.v.begin(), rt.v.end(), [](const finding& f) { return f.kind == chklost; }))
        return;
    size_t k = 0;
    while (k < m.size() && k < rt.back.size() && m[k] == rt.back[k])
        k++;
    rt.at(uint32_t(k), false, "byte " + num(long(k)) + " does not come back from the text form as written");
}

}  // namespace

std::vector<finding> checkmac(std::span<const uint8_t> m, uint16_t trig)
{
    roundtrip rt(m);
    if (m.size() > maxlen) {
        rt.v.push_back(oversize(m.size(), false));
        rt.v.back().kind = chkmac;
        return rt.v;
    }
    if (m.empty()) {
        rt.at(0, true, "the file is empty: tolvenka M stops with 'Error reading'", chkmac);
        return rt.v;
    }
    writemac(rt, trig);
    if (rt.r < 0 || uint32_t(rt.r) > outcap) {
        // the first item that, with its line break, does not fit
        uint32_t off = 0;
        for (const m2aitem& x : rt.it.all)
            if (x.at + x.len + x.brk > outcap) {
                off = x.in;
                break;
            }
        rt.at(off, true,
              "the text form passes the " + grouped(outcap) + " bytes that tolvenka M writes (" +
                  (rt.r < 0 ? "more than " + grouped(maxtext) : num(rt.r)) +
                  " bytes in all): tolvenka M stops with 'mactoascii convert error 1'",
              chkmac);
        if (rt.r < 0)
            return rt.v;
    }
    readback(rt);
    carried(rt);
    misread(rt);
    comeback(rt);
    std::stable_sort(rt.v.begin(), rt.v.end(), [](const finding& a, const finding& b) { return a.col < b.col; });
    return rt.v;
}
