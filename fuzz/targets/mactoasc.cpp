// mactoascii on any bytes, with either trigger key: the answer is a count
// within the capacity or -1, nothing is written beyond the capacity, the
// capacity test is exact (a text of r bytes fits into r, not into r - 1),
// and the watched writer writes the same text in items end to end.
#include <cstring>
#include <memory>
#include <vector>

#include "convert.h"
#include "targets.h"

namespace {

// A buffer of exactly cap bytes on the heap, so that the address sanitizer
// sees any store beyond it.
std::unique_ptr<char[]> outbuf(uint16_t cap) { return std::unique_ptr<char[]>(new char[cap ? cap : 1]); }

// The watched writer's items, checked to follow each other end to end.
struct tiles final : m2awatch {
    uint32_t in = 0, at = 0;
    bool ok = true;
    const char* text;
    explicit tiles(const char* t) : text(t) {}
    void item(const m2aitem& it) override
    {
        ok = ok && it.in == in && it.at == at && it.token == (it.len > 1 && text[at] == '{');
        in += it.bytes;
        at += it.len + it.brk;
    }
};

int16_t convert(const uint8_t* in, uint16_t len, uint16_t cap, uint16_t tk, char* out)
{
    trigkey = tk;
    incommand = 0;
    numleft = 0;
    return mactoascii(in, out, len, cap);
}

}  // namespace

int fz_mactoascii(const uint8_t* data, size_t size)
{
    fzreset();
    if (size > 0xFFFF)
        return 0;
    // a private copy of exactly len bytes: reads past the end are caught
    std::vector<uint8_t> in(data, data + size);
    const auto len = uint16_t(size);

    for (uint16_t tk : {trigalt, trigplain}) {
        const uint16_t cap = 0xFFFF;
        auto out = outbuf(cap);
        int16_t r = convert(in.data(), len, cap, tk, out.get());
        FZCHECK(r >= -1);
        FZCHECK(size == 0 || std::memcmp(in.data(), data, size) == 0);  // input untouched
        FZCHECK(numleft <= 2);
        if (r < 0)
            continue;
        // the empty input and nothing else gives the empty text
        FZCHECK((r == 0) == (len == 0));

        // watched, as the checker writes: the same text and state, every
        // byte and character in an item
        const uint16_t left = numleft;
        auto seen = outbuf(cap);
        tiles w(seen.get());
        trigkey = tk;
        incommand = numleft = 0;
        FZCHECK(macscan(in.data(), seen.get(), len, cap, w) == r);
        FZCHECK(std::memcmp(seen.get(), out.get(), size_t(r)) == 0);
        FZCHECK(numleft == left);
        FZCHECK(w.ok && w.in == len && w.at == uint32_t(r));

        // exactly r bytes: the same text
        auto exact = outbuf(uint16_t(r));
        FZCHECK(convert(in.data(), len, uint16_t(r), tk, exact.get()) == r);
        FZCHECK(std::memcmp(exact.get(), out.get(), size_t(r)) == 0);
        // one byte less: -1, whatever item or line break falls at the end
        if (r > 0) {
            auto small = outbuf(uint16_t(r - 1));
            FZCHECK(convert(in.data(), len, uint16_t(r - 1), tk, small.get()) == -1);
        }
    }
    return 0;
}
