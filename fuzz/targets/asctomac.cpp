// asciitomac and the tab expansion on any text.
//
// detab: measured and copied lengths agree with a straightforward expansion
// (for the default settings and for other tab widths, with and without
// keepctlz); a copy that does not fit writes nothing.
// asciitomac: the caller's buffer is released and replaced by a block of
// the heap, the answer is a count within the capacity, -1, or toolarge for
// an expansion past 65,535 bytes, nothing is written beyond the capacity,
// and the capacity test is exact.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "convert.h"
#include "rt.h"
#include "tabexpand.h"
#include "targets.h"

using namespace tolvenka;

namespace {

void checkdetab(const std::vector<uint8_t>& in, unsigned width, bool keep)
{
    tabwidth = uint16_t(width);
    keepctlz = keep;
    const auto n = uint16_t(in.size());
    std::vector<uint8_t> want = kit::tabexpand(in.data(), in.size(), width, keep);
    if (want.size() > 0xFFFF) {
        uint16_t count = n;
        FZCHECK(detab(in.data(), &count) == nullptr);
        FZCHECK(count == n);
    } else {
        const auto len = uint16_t(want.size());
        FZCHECK(detablen(in.data(), n) == len);

        auto dst = std::make_unique<uint8_t[]>(len + 1u);
        FZCHECK(detabcopy(in.data(), n, dst.get(), len) == len);
        FZCHECK(len == 0 || std::memcmp(dst.get(), want.data(), len) == 0);
        if (len > 0) {
            // too small by one: the input count back, nothing written
            std::memset(dst.get(), 0xA5, len + 1u);
            FZCHECK(detabcopy(in.data(), n, dst.get(), uint16_t(len - 1)) == n);
            for (unsigned i = 0; i <= len; i++)
                FZCHECK(dst[i] == 0xA5);
        }

        uint16_t count = n;
        unsigned before = heapcount();
        uint8_t* e = detab(in.data(), &count);
        FZCHECK(e != nullptr && heapowns(e));
        FZCHECK(count == len);
        FZCHECK(len == 0 || std::memcmp(e, want.data(), len) == 0);
        xfree(e);
        FZCHECK(heapcount() == before);
    }
    tabwidth = 8;
    keepctlz = 0;
}

// One conversion with a capacity of exactly cap bytes.
int16_t convert(const std::vector<uint8_t>& in, uint16_t cap, std::vector<uint8_t>* got)
{
    unsigned before = heapcount();
    auto* t = static_cast<uint8_t*>(xalloc(uint16_t(in.size())));
    if (!in.empty())
        std::memcpy(t, in.data(), in.size());
    std::unique_ptr<uint8_t[]> out(new uint8_t[cap ? cap : 1]);
    uint8_t* old = t;
    int16_t r = asciitomac(&t, out.get(), uint16_t(in.size()), cap);
    if (r != toolarge) {
        // a copy in place of the caller's block, or that block where it has no tab
        bool tabs = std::find(in.begin(), in.end(), '\t') != in.end();
        FZCHECK(tabs ? t != old && !heapowns(old) : t == old);
        FZCHECK(heapowns(t));
    }
    if (heapowns(t))
        xfree(t);
    FZCHECK(heapcount() == before);
    if (got && r > 0)
        got->assign(out.get(), out.get() + r);
    return r;
}

}  // namespace

int fz_asciitomac(const uint8_t* data, size_t size)
{
    fzreset();
    if (size > 0xFFFF)
        return 0;
    std::vector<uint8_t> in(data, data + size);

    checkdetab(in, 8, false);
    checkdetab(in, 8, true);
    checkdetab(in, 1 + unsigned(size % 13), false);

    std::vector<uint8_t> full;
    int16_t r = convert(in, 0xFFFF, &full);
    bool large = kit::tabexpand(in.data(), in.size(), 8, false).size() > 0xFFFF;
    FZCHECK(large ? r == toolarge : r >= -1);
    if (r < 0)
        return 0;

    std::vector<uint8_t> exact;
    FZCHECK(convert(in, uint16_t(r), &exact) == r);
    FZCHECK(exact == full);
    if (r > 0)
        FZCHECK(convert(in, uint16_t(r - 1), nullptr) == -1);
    return 0;
}
