#include "rt.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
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

void fatalmsg(const char* fmt, ...)
{
    std::fflush(stdout);
    std::fputs("\nABORT:- ", stderr);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputs("\n", stderr);
    std::fflush(nullptr);
    if (fatalhook)
        fatalhook();
    std::exit(exitfatal);
}
