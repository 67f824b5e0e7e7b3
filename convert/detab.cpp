// Tab expansion: tabs become spaces up to the next stop, a trailing run of
// Ctrl-Z is dropped.  Measure and copy go through the one rule in expand(),
// so the two passes cannot disagree.
#include <cstring>

#include "convert.h"
#include "rt.h"

using namespace tolvenka;

uint16_t tabwidth = 8, keepctlz = 0;

namespace {

// The count without the trailing 0x1A bytes, unless they are kept.
uint32_t effective(const uint8_t* t, uint32_t n)
{
    if (!keepctlz)
        while (n > 0 && t[n - 1] == 0x1A)
            n--;
    return n;
}

// t[0..n) expanded into dst (if not null) and counted, wide enough never to wrap; counting alone stops
// past maxlen.  The column restarts at the start, each tab (which ends on a stop), CR and LF, so runs
// without tabs copy whole.
uint32_t expand(const uint8_t* t, uint32_t n, uint8_t* dst, std::vector<tabspan>* tabs = nullptr,
                bool whole = false)
{
    uint32_t o = 0;
    const uint8_t* p = t;
    const uint8_t* end = t + n;
    while (p < end) {
        auto* tab = static_cast<const uint8_t*>(std::memchr(p, '\t', size_t(end - p)));
        const uint8_t* stop = tab ? tab : end;
        if (dst && stop > p)
            std::memcpy(dst + o, p, size_t(stop - p));
        o += uint32_t(stop - p);
        if (!tab)
            break;
        const uint8_t* b = tab;
        while (b > p && b[-1] != '\r' && b[-1] != '\n')
            b--;
        if (tabwidth == 0)
            fatalmsg("detab: tabwidth = 0");
        uint32_t col = uint32_t(tab - b);
        uint32_t sp = tabwidth - col % tabwidth;  // a full stop's width on a stop
        if (dst)
            std::memset(dst + o, ' ', sp);
        if (tabs)
            tabs->push_back({uint32_t(tab - t), o, sp});
        o += sp;
        if (!dst && !whole && o > maxlen)
            return o;
        p = tab + 1;
    }
    return o;
}

}  // namespace

// An expansion longer than 65,535 bytes answers 65,535: the length never
// wraps to a short one.  detab and detabcopy refuse such a text.
uint16_t detablen(const uint8_t* text, uint16_t count)
{
    uint32_t m = expand(text, effective(text, count), nullptr);
    return uint16_t(m > maxlen ? maxlen : m);
}

uint16_t detabcopy(const uint8_t* text, uint16_t count, uint8_t* dst, uint16_t cap)
{
    uint16_t n = uint16_t(effective(text, count));
    uint32_t m = expand(text, n, nullptr);
    if (m > cap)
        return count;
    expand(text, n, dst);
    return uint16_t(m);
}

uint8_t* detab(const uint8_t* text, uint16_t* count)
{
    uint16_t n = uint16_t(effective(text, *count));
    uint32_t m = expand(text, n, nullptr);
    if (m > maxlen)
        return nullptr;
    auto* buf = static_cast<uint8_t*>(xalloc(uint16_t(m)));
    expand(text, n, buf);
    *count = uint16_t(m);
    return buf;
}

std::vector<uint8_t> detabwide(const uint8_t* text, uint32_t count, std::vector<tabspan>* tabs)
{
    uint32_t n = effective(text, count);
    std::vector<uint8_t> buf(expand(text, n, nullptr, nullptr, true));
    if (tabs)
        tabs->clear();
    expand(text, n, buf.data(), tabs);
    return buf;
}

uint32_t detabfrom(const std::vector<tabspan>& tabs, uint32_t pos)
{
    // the last tab whose spaces begin at or before pos
    size_t lo = 0, hi = tabs.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (tabs[mid].to <= pos)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0)
        return pos;
    const tabspan& s = tabs[lo - 1];
    if (pos < s.to + s.width)
        return s.from;
    return s.from + 1 + (pos - s.to - s.width);
}
