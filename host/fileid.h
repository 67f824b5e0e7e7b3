// What tells a file from its replacement: host.h's putfile and
// host_temp.h's temporaries share it.  C++17, as the kit's host.h is.
#pragma once

#include <cstdint>

namespace tolvenka {

namespace host {

struct fileid {
    uint64_t dev = 0, ino = 0, size = 0;
    int64_t sec = 0, nsec = 0;  // the modification time
};
inline bool operator==(const fileid& a, const fileid& b)
{
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.sec == b.sec && a.nsec == b.nsec;
}
inline bool operator!=(const fileid& a, const fileid& b) { return !(a == b); }

}  // namespace host

}  // namespace tolvenka
