#include "rt.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <unordered_set>

// xalloc and fatalmsg are global; the rest of the run-time is tolvenka's
using namespace tolvenka;

namespace tolvenka {

namespace {

// Blocks handed out and not yet given back.  A function-local object, so that
// it exists before any static initialiser allocates and outlives every user.
std::unordered_set<const void*>& blocks()
{
    static auto* s = new std::unordered_set<const void*>;
    return *s;
}

long failafter = -1;

// Blocks are carved in turn from an area no block has used: its pages come
// zeroed from the kernel, so a block taken there needs no fill.  A block
// given back there is not handed out again; once the area is spent, calloc,
// which fills.  Under the address sanitizer, its heap alone, which guards
// every block.
#ifdef TOLVENKA_ASAN
constexpr size_t freshsize = 0;
#else
constexpr size_t freshsize = 192 * 1024;  // a 64 KiB input, its output and their copies
#endif
alignas(16) unsigned char fresh[freshsize ? freshsize : 1];
size_t freshused;

bool infresh(const void* p)
{
    auto a = static_cast<const unsigned char*>(p);
    return a >= fresh && a < fresh + freshsize;
}

void* zeroed(uint16_t size)
{
    // 16 bytes at the least, as calloc aligns; a block of 0 bytes too takes
    // a place of its own
    size_t n = size ? (size_t(size) + 15) & ~size_t(15) : 16;
    if (freshsize - freshused >= n) {
        void* p = fresh + freshused;
        freshused += n;
        return p;
    }
    // calloc(0) may answer null or a shared pointer; one byte keeps every
    // block distinct and valid.
    return std::calloc(size ? size : 1, 1);
}

}  // namespace

void (*fatalhook)();

void* heapget(uint16_t size)
{
    if (failafter == 0)
        return nullptr;
    if (failafter > 0)
        --failafter;
    void* p = zeroed(size);
    if (p)
        blocks().insert(p);
    return p;
}

}  // namespace tolvenka

void* xalloc(uint16_t size)
{
    void* p = heapget(size);
    if (!p) {
        std::fputs("ALLOC", stdout);
        std::fflush(stdout);
        if (fatalhook)
            fatalhook();
        std::exit(exitalloc);
    }
    return p;
}

namespace tolvenka {

void xfree(void* p)
{
    if (!p || blocks().erase(p) == 0) {
        std::fputs("FREE", stdout);
        std::fflush(stdout);
        if (fatalhook)
            fatalhook();
        std::exit(exitfree);
    }
    if (!infresh(p))
        std::free(p);
}

bool heapowns(const void* p) { return p && blocks().count(p) != 0; }

unsigned heapcount() { return unsigned(blocks().size()); }

void heapfail(long n) { failafter = n; }

void heapwalk(void (*fn)(void*, void*), void* arg)
{
    for (const void* p : blocks())
        fn(const_cast<void*>(p), arg);
}

bool utf8locale()
{
    for (const char* n : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* s = std::getenv(n);
        if (s && *s)
            return std::strstr(s, "UTF-8") || std::strstr(s, "utf8") || std::strstr(s, "UTF8") ||
                   std::strstr(s, "utf-8");
    }
    return false;
}

std::string showtext(std::string_view s, showing how, FILE* to)
{
    static const char hex[] = "0123456789ABCDEF";
    bool tty = to && isatty(fileno(to));
    bool c0 = how.always || tty;
    // the 8-bit controls, where the bytes from 80h are not all shown
    int c1 = how.hex || !(tty || how.eight) ? 0 : utf8locale() ? 2 : 1;
    std::string r;
    r.reserve(s.size());
    for (size_t i = 0; i < s.size(); i++) {
        if (how.cut && r.size() >= how.cut) {
            r += "...";
            break;
        }
        auto c = uint8_t(s[i]);
        if (c0 && (c < 32 || c == 127)) {
            r += '^';
            r += char(c == 127 ? '?' : c + 64);
        } else if (c >= 0x80 && (how.hex || (c1 == 1 && c <= 0x9F))) {
            r += "\\x";
            r += hex[c >> 4];
            r += hex[c & 15];
        } else if (c1 == 2 && c == 0xC2 && i + 1 < s.size() && uint8_t(s[i + 1]) >= 0x80 &&
                   uint8_t(s[i + 1]) <= 0x9F) {
            c = uint8_t(s[++i]);
            r += "\\u00";
            r += hex[c >> 4];
            r += hex[c & 15];
        } else {
            r += char(c);
        }
    }
    return r;
}

void putshown(FILE* f, const char* s, size_t n)
{
    if (n == 0)  // an empty view may carry no pointer at all
        return;
    if (!isatty(fileno(f))) {
        std::fwrite(s, 1, n, f);
        return;
    }
    std::string t = showtext({s, n}, {}, f);
    std::fwrite(t.data(), 1, t.size(), f);
}

}  // namespace tolvenka

void fatalmsg(const char* fmt, ...)
{
    std::fflush(stdout);
    std::fputs("\nABORT:- ", stderr);
    // formatted first, so that what it echoes can be shown safely
    char small[512];
    va_list ap, again;
    va_start(ap, fmt);
    va_copy(again, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    char* msg = small;
    if (n >= int(sizeof small)) {
        if (char* big = static_cast<char*>(std::malloc(size_t(n) + 1))) {
            std::vsnprintf(big, size_t(n) + 1, fmt, again);
            msg = big;
        } else {
            n = int(sizeof small) - 1;  // what fits is better than nothing
        }
    }
    va_end(again);
    if (n > 0)
        putshown(stderr, msg, size_t(n));
    if (msg != small)
        std::free(msg);
    std::fputs("\n", stderr);
    std::fflush(nullptr);
    if (fatalhook)
        fatalhook();
    std::exit(exitfatal);
}
