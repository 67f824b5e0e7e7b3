#include "rt.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <unordered_set>

namespace {

// Blocks handed out and not yet given back.  A function-local object, so that
// it exists before any static initialiser allocates and outlives every user.
std::unordered_set<const void*>& blocks()
{
    static auto* s = new std::unordered_set<const void*>;
    return *s;
}

long failafter = -1;

}  // namespace

void (*fatalhook)();

void* heapget(uint16_t size)
{
    if (failafter == 0)
        return nullptr;
    if (failafter > 0)
        --failafter;
    // calloc(0) may answer null or a shared pointer; one byte keeps every
    // block distinct and valid.
    void* p = std::calloc(size ? size : 1, 1);
    if (p)
        blocks().insert(p);
    return p;
}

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

void xfree(void* p)
{
    if (!p || blocks().erase(p) == 0) {
        std::fputs("FREE", stdout);
        std::fflush(stdout);
        if (fatalhook)
            fatalhook();
        std::exit(exitfree);
    }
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

void putshown(FILE* f, const char* s, size_t n)
{
    if (!isatty(fileno(f))) {
        std::fwrite(s, 1, n, f);
        return;
    }
    for (size_t i = 0; i < n;) {
        size_t j = i;
        while (j < n && uint8_t(s[j]) >= 32 && uint8_t(s[j]) != 127)
            j++;
        std::fwrite(s + i, 1, j - i, f);
        if (j == n)
            break;
        const char caret[2] = {'^', char(s[j] == 127 ? '?' : s[j] + 64)};
        std::fwrite(caret, 1, 2, f);
        i = j + 1;
    }
}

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
