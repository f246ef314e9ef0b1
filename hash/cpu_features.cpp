// CPU feature detection with CPUID and XGETBV. A feature that needs wider
// registers counts only when the OS saves them across context switches,
// which XCR0 tells.
#include "hash/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace hash {
namespace {

uint32_t detect()
{
    uint32_t f = 0;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    if (!__get_cpuid(0, &a, &b, &c, &d))
        return 0;
    const unsigned max_leaf = a;

    __cpuid(1, a, b, c, d);
    if (d & (1u << 26))
        f |= CPU_SSE2;
    if (c & (1u << 9))
        f |= CPU_SSSE3;
    if (c & (1u << 19))
        f |= CPU_SSE41;

    // XCR0 can be read only when the OS enabled XSAVE (OSXSAVE, ECX bit 27).
    uint64_t xcr0 = 0;
    if (c & (1u << 27)) {
        unsigned lo, hi;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        xcr0 = (uint64_t)hi << 32 | lo;
    }
    const bool os_ymm = (xcr0 & 0x6) == 0x6;           // XMM and YMM upper halves
    const bool os_zmm = os_ymm && (xcr0 & 0xe0) == 0xe0;  // opmask, ZMM 0-15 upper, ZMM 16-31
    const bool avx = (c & (1u << 28)) && os_ymm;
    if (avx)
        f |= CPU_AVX;

    if (max_leaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        if (avx && (b & (1u << 5)))
            f |= CPU_AVX2;
        if (b & (1u << 29))
            f |= CPU_SHA;
        if (os_zmm && (b & (1u << 16))) {
            f |= CPU_AVX512F;
            if (b & (1u << 30))
                f |= CPU_AVX512BW;
            if (b & (1u << 31))
                f |= CPU_AVX512VL;
        }
    }
#endif
    return f;
}

}  // namespace

uint32_t cpu_features()
{
    // A function-local static: initialised once, thread-safe.
    static const uint32_t features = detect();
    return features;
}

std::string cpu_features_string(uint32_t bits)
{
    static constexpr struct {
        uint32_t bit;
        const char *name;
    } names[] = {
        {CPU_SSE2, "sse2"},       {CPU_SSSE3, "ssse3"},       {CPU_SSE41, "sse4.1"},
        {CPU_AVX, "avx"},         {CPU_AVX2, "avx2"},         {CPU_SHA, "sha-ni"},
        {CPU_AVX512F, "avx512f"}, {CPU_AVX512BW, "avx512bw"}, {CPU_AVX512VL, "avx512vl"},
    };
    std::string s;
    for (const auto &n : names) {
        if (bits & n.bit) {
            if (!s.empty())
                s += ' ';
            s += n.name;
        }
    }
    if (s.empty())
        s = "none";
    return s;
}

}  // namespace hash
