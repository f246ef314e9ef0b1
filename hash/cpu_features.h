// Instruction-set features of the processor and operating system, read
// once (CPUID leaves 1 and 7, XGETBV for the register state the OS saves)
// and cached; thread-safe after the first call, which engines_select()
// makes before any miner thread starts.
#pragma once

#include <cstdint>

enum cpu_feature : uint32_t {
    CPU_SSE2 = 1u << 0,
    CPU_SSSE3 = 1u << 1,
    CPU_SSE41 = 1u << 2,
    CPU_AVX = 1u << 3,       // CPU has AVX and the OS saves XMM and YMM state
    CPU_AVX2 = 1u << 4,      // AVX2 with the OS YMM state
    CPU_SHA = 1u << 5,       // SHA-NI
    CPU_AVX512F = 1u << 6,   // each AVX-512 bit needs the OS opmask and ZMM state
    CPU_AVX512BW = 1u << 7,
    CPU_AVX512VL = 1u << 8,
};

// Bit set of cpu_feature values, with the test mask applied.
uint32_t cpu_features();
// True when every bit of mask is in cpu_features().
bool cpu_has(uint32_t mask);
// Space-separated names of the present features, e.g. "sse2 ssse3 avx2".
const char *cpu_features_string();

// Test hook: features in mask are reported absent from now on
// (cpu_features_mask_off(0) restores them). Not for the product.
void cpu_features_mask_off(uint32_t mask);
