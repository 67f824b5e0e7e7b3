// The run-time helpers every module uses: the tracked heap, the fatal
// report, and names taken from files shown safely in messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// Built with the address sanitizer, whose heap guards every block and
// whose shadow memory alone is terabytes of address space.
#if defined(__SANITIZE_ADDRESS__)
#define TOLVENKA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVENKA_ASAN 1
#endif
#endif

// A zero-filled block of size bytes (a block of 0 bytes is a valid block).
// Never returns without one: "ALLOC" on standard output and exit status 7.
void* xalloc(uint16_t size);

namespace tolvenka {

// As xalloc, but answers null where xalloc would stop the program.
void* heapget(uint16_t size);
// Gives a block back; a block the heap did not hand out (or null, or one
// given back already) ends the program: "FREE" on standard output, status 136.
void xfree(void* p);
// True while p is a block the heap handed out and has not taken back.
bool heapowns(const void* p);
// Number of blocks handed out and not yet given back.
unsigned heapcount();
// Tests: after n more allocations the next one fails; -1 never fails.
void heapfail(long n);
// Tests: calls fn(block, arg) for every block handed out and not yet given
// back (fn must not allocate or give back blocks itself).
void heapwalk(void (*fn)(void* block, void* arg), void* arg);

}  // namespace tolvenka

// "\n", "ABORT:- ", the formatted message and "\n" on standard error; the
// streams are flushed and the program ends with status 255.  At a terminal
// the message's control bytes are shown as putshown shows them.
[[noreturn]] void fatalmsg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

namespace tolvenka {

// A name from a file as a message shows it, so that it cannot drive the terminal: bytes below 32 and
// 127 in caret form (^[ for Esc, ^? for 127) at a terminal, or always; every byte from 80h as \xNN, or
// else at a terminal the 8-bit controls by the locale: 80h to 9Fh as \x9D outside UTF-8, U+0080 to
// U+009F (C2 80 to C2 9F) as \u009D in it.
struct showing {
    bool always = false;  // the caret form off a terminal too
    bool hex = false;     // every byte from 80h as \xNN
    size_t cut = 0;       // once the text shown is this long, "..." ends it (0: never)
    bool eight = false;   // the 8-bit controls by the locale off a terminal too
};
std::string showtext(std::string_view s, showing how, FILE* to);

// Writes n bytes of s to f, shown as showtext shows them by default:
// at a terminal only, elsewhere the bytes go out as they are.
void putshown(FILE* f, const char* s, size_t n);

// The locale (LC_ALL, LC_CTYPE, LANG, the first one set) says UTF-8.
bool utf8locale();

// Null unless a test or fuzz target sets it: called when fatalmsg, xalloc
// or xfree stop the program, after the message and just before the exit, so
// that the caller can take the run back (throw, longjmp).
extern void (*fatalhook)();

// Exit statuses of the three ways the run-time ends a program.
constexpr int exitfatal = 255;
constexpr int exitalloc = 7;
constexpr int exitfree = 136;

}  // namespace tolvenka
