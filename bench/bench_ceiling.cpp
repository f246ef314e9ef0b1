// What the machine itself gives when every processor is busy: a loop of
// vector integer operations that touches no memory, shares nothing and
// never synchronises, run on 1..n threads. Its rate per thread falls with
// the thread count only through the processor and the host (clock limits
// under full load, execution units shared with other tenants), so it is the
// realistic ceiling for the hash engines' all-thread scaling.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

namespace {

// Four chains of add/xor: bound by the vector units' throughput, as the
// hash engines are. The asm barrier keeps the values in registers and the
// loop from being folded away.
template <typename V>
__attribute__((always_inline)) inline uint64_t simd_rounds(uint64_t rounds)
{
    V a = {1}, b = {3}, c = {5}, d = {7};
    for (uint64_t i = 0; i < rounds; i++) {
        a += b;
        b ^= c;
        c += d;
        d ^= a;
        asm volatile("" : "+x"(a), "+x"(b), "+x"(c), "+x"(d));
    }
    V s = a ^ b ^ c ^ d;
    uint64_t out;
    memcpy(&out, &s, sizeof out);
    return out;
}

typedef uint32_t v8u32 __attribute__((vector_size(32)));
typedef uint32_t v4u32 __attribute__((vector_size(16)));

__attribute__((target("avx2"), noinline)) uint64_t rounds_avx2(uint64_t n)
{
    return simd_rounds<v8u32>(n);
}

__attribute__((noinline)) uint64_t rounds_sse2(uint64_t n) { return simd_rounds<v4u32>(n); }

void bench_ceiling(benchmark::State &state)
{
    const bool avx2 = __builtin_cpu_supports("avx2");
    const uint64_t per_iteration = 1 << 16;
    uint64_t sink = 0;
    for (auto _ : state)
        sink += avx2 ? rounds_avx2(per_iteration) : rounds_sse2(per_iteration);
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(int64_t(state.iterations() * per_iteration));
    state.SetLabel(avx2 ? "avx2" : "sse2");
}

const bool registered = [] {
    const int n = std::max(1u, std::thread::hardware_concurrency());
    auto *b = benchmark::RegisterBenchmark("ceiling/simd-loop", bench_ceiling);
    b->UseRealTime();
    for (int t = 1; t <= n; t = (t == n) ? n + 1 : std::min(n, t * 2))
        b->Threads(t);
    return true;
}();

}  // namespace
