// Whole transfers for the host's parts: a descriptor may take or give fewer
// bytes than asked, or be interrupted, and every caller wants all of them.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace tolvenka {

namespace host {

// op(done) moves the rest after done bytes, answering as read(2) and write(2); called again after EINTR
// or a short count.  The bytes moved before an error, the end or a zero count.  Async-signal-safe when op is.
template <class Op>
size_t whole(size_t n, Op op)
{
    size_t done = 0;
    while (done < n) {
        ssize_t r = op(done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        done += size_t(r);
    }
    return done;
}

inline size_t writeall(int fd, const void* p, size_t n)
{
    auto b = static_cast<const char*>(p);
    return whole(n, [&](size_t done) { return ::write(fd, b + done, n - done); });
}

}  // namespace host

}  // namespace tolvenka
