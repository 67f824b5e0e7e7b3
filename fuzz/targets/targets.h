// The fuzz targets.  Each takes one input as libFuzzer hands it over and
// answers 0; a broken property goes to fzfail.  The libFuzzer entry
// (fuzz/entry.cpp) and the corpus replay test (fuzz/tests) call the same
// functions.
#pragma once

#include <cstddef>
#include <cstdint>

int fz_mactoascii(const uint8_t* data, size_t size);
int fz_asciitomac(const uint8_t* data, size_t size);
int fz_roundtrip(const uint8_t* data, size_t size);
int fz_paths(const uint8_t* data, size_t size);
int fz_driver(const uint8_t* data, size_t size);
int fz_check(const uint8_t* data, size_t size);

// Called with a description when a target finds a property broken.  By
// default it prints the description and aborts, which libFuzzer records as
// a crash; the replay test makes it throw so that it can name the input.
extern void (*fzfail)(const char* what);

#define FZCHECK(cond)                                                   \
    do {                                                                \
        if (!(cond))                                                    \
            fzfail(__FILE__ ":" FZLINE_(__LINE__) ": " #cond);          \
    } while (0)
#define FZLINE_(n) FZLINE2_(n)
#define FZLINE2_(n) #n

// The state every target starts from: the fake platform, the converters'
// settings at their starting values, no fatal hook.
void fzreset();
