// <immintrin.h> without GCC 12's false warnings: once its AVX-512
// intrinsics are inlined, it reports their deliberately undefined
// pass-through operand as uninitialised.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif
