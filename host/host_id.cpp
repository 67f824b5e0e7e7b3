// File identities.  The hash reads the file once more: a macro file is at
// most 64 KiB, and a larger file is no macro file.
#include "host_id.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace tolvenka {

namespace host {

namespace {

// FNV-1a over 8-byte words (a short last one zero-padded)
uint64_t mix(uint64_t h, const uint8_t* p, size_t n)
{
    for (size_t at = 0; at < n; at += 8) {
        uint64_t w = 0;
        std::memcpy(&w, p + at, n - at < 8 ? n - at : 8);
        h = (h ^ w) * 1099511628211u;
        h ^= h >> 29;
    }
    return h;
}

constexpr uint64_t seed = 1469598103934665603u;

// the length mixed in, each bit spread over the whole word
uint64_t finish(uint64_t h, uint64_t n)
{
    h = (h ^ n) * 0xbf58476d1ce4e5b9u;
    return h ^ h >> 31;
}

}  // namespace

uint64_t idhash(const uint8_t* p, size_t n) { return finish(mix(seed, p, n), n); }

fileid idof(const struct stat& s, uint64_t hash)
{
    return {uint64_t(s.st_dev), uint64_t(s.st_ino), uint64_t(s.st_size), int64_t(s.st_mtim.tv_sec),
            int64_t(s.st_mtim.tv_nsec), hash};
}

int idread(int fd, fileid& id)
{
    struct stat s;
    if (::fstat(fd, &s) != 0)
        return errno;
    uint8_t buf[16384];  // a multiple of 8: the words fall as in one buffer
    uint64_t h = seed, total = 0;
    for (size_t got = 0;;) {
        // (a regular file's read is never interrupted)
        ssize_t k = ::pread(fd, buf + got, sizeof buf - got, off_t(total + got));
        if (k < 0)
            return errno;
        got += size_t(k);
        if (k > 0 && got < sizeof buf)
            continue;
        h = mix(h, buf, got);
        total += got;
        if (k == 0)
            break;
        got = 0;
    }
    h = finish(h, total);
    id = idof(s, h);
    return 0;
}

std::string idtext(const fileid& id)
{
    char b[128];
    std::snprintf(b, sizeof b, "%llu:%llu:%llu:%lld.%09lld:%016llx", (unsigned long long)id.dev,
                  (unsigned long long)id.ino, (unsigned long long)id.size, (long long)id.sec,
                  (long long)id.nsec, (unsigned long long)id.hash);
    return b;
}

namespace {

// One number of an identity, then the byte that must follow it (0: the
// end).  from_chars takes no blank, no plus and no minus for an unsigned.
template <class T>
bool idpart(const char*& p, const char* end, T& v, char then, int base = 10)
{
    auto [q, ec] = std::from_chars(p, end, v, base);
    if (ec != std::errc() || (then ? q == end || *q != then : q != end))
        return false;
    p = then ? q + 1 : q;
    return true;
}

}  // namespace

bool idparse(std::string_view text, fileid& id)
{
    const char *p = text.data(), *end = p + text.size();
    fileid r;
    if (!idpart(p, end, r.dev, ':') || !idpart(p, end, r.ino, ':') || !idpart(p, end, r.size, ':') ||
        !idpart(p, end, r.sec, '.') || !idpart(p, end, r.nsec, ':') || r.nsec < 0 ||
        r.nsec > 999999999 || end - p != 16 || !idpart(p, end, r.hash, 0, 16))
        return false;
    id = r;
    return true;
}

}  // namespace host

}  // namespace tolvenka
