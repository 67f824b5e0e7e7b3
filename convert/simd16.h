// 16 bytes at a time where SSE2 is there; TOLVENKA_NOSIMD keeps the plain
// loops.
#pragma once

#if defined(__SSE2__) && defined(__x86_64__) && !defined(TOLVENKA_NOSIMD)
#include <emmintrin.h>
#define SIMD16 1
#endif
