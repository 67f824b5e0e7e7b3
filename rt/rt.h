// The run-time helpers every module uses: the tracked heap and the fatal
// report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A zero-filled block of size bytes (a block of 0 bytes is a valid block).
// Never returns without one: "ALLOC" on standard output and exit status 7.
void* xalloc(uint16_t size);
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

// "\n", "ABORT:- ", the formatted message and "\n" on standard error; the
// streams are flushed and the program ends with status 255.  At a terminal
// the message's control bytes are shown as putshown shows them.
[[noreturn]] void fatalmsg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes n bytes of s to f.  Where f is a terminal, a byte below 32 or 127
// is shown in caret form (^[ for Esc, ^? for 127), so that a name taken from
// a file cannot drive the terminal; elsewhere the bytes go out as they are.
void putshown(FILE* f, const char* s, size_t n);

// Null unless a test or fuzz target sets it: called by fatalmsg, and by
// xalloc and xfree when they stop the program, after the message and just
// before the exit, so that the caller can take the run back (throw, longjmp).
extern void (*fatalhook)();

// Exit statuses of the three ways the run-time ends a program.
constexpr int exitfatal = 255;
constexpr int exitalloc = 7;
constexpr int exitfree = 136;
