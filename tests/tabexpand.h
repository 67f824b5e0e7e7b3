// The tab expansion written the plain way, one byte at a time, that the
// converter's tests and fuzz target hold its fast paths against.  No
// GoogleTest here: the fuzz targets include it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kit {

// t[0..n) with each tab made spaces to the next multiple of width from the
// last line end or tab; trailing Ctrl-Z bytes dropped unless keep.
inline std::vector<uint8_t> tabexpand(const uint8_t* t, size_t n, unsigned width, bool keep)
{
    if (!keep)
        while (n > 0 && t[n - 1] == 0x1A)
            n--;
    std::vector<uint8_t> e;
    unsigned col = 0;
    for (size_t i = 0; i < n; i++) {
        if (t[i] == '\t') {
            e.insert(e.end(), width - col % width, ' ');
            col = 0;
        } else {
            e.push_back(t[i]);
            col = t[i] == '\r' || t[i] == '\n' ? 0 : col + 1;
        }
    }
    return e;
}

}  // namespace kit
