// Instruction-set features of the processor and operating system, read
// once (CPUID leaves 1 and 7, XGETBV for the register state the OS saves).
// Engines name the bits they need; select_engines() takes a feature set,
// so a caller (a test) may choose under a subset of what the CPU has.
#pragma once

#include <cstdint>
#include <string>

namespace hash {

enum CpuFeature : uint32_t {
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

// Bit set of CpuFeature values of this machine; detected on the first
// call (thread-safe), the same value afterwards.
uint32_t cpu_features();
// Space-separated names of the features in bits, e.g. "sse2 ssse3 avx2";
// "none" for none.
std::string cpu_features_string(uint32_t bits);

}  // namespace hash
