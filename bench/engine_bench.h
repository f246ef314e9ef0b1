// The engine benchmarks shared by bench_hash (each engine on one core,
// beside the library baselines) and bench_threads (each engine at every
// thread count). One iteration is one scanner call over a range that no
// hash can end early (the target is zero), so the rate is the engine's
// own: items_per_second counts nonces (SHA-256d) or hashes (scrypt).
//
// In a benchmark run with several threads each thread scans with its own
// header copy, scratchpad and stop flag, as a miner thread does.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include <benchmark/benchmark.h>

#include "hash/cpu_features.h"
#include "hash/engines.h"
#include "hash/scrypt_scratch.h"

namespace engine_bench {

const int scrypt_n = 1024;

// A fixed SHA-256d header: 20 arbitrary words and the padding of an
// 80-byte message the midstate scanners rely on.
inline void sha256d_header(uint32_t *data)
{
    for (int i = 0; i < 20; i++)
        data[i] = 0x7f4a7c15u * uint32_t(i + 3);
    data[20] = 0x80000000;
    for (int i = 21; i < 31; i++)
        data[i] = 0;
    data[31] = 0x00000280;
}

inline void scrypt_header(uint32_t *data)
{
    for (int i = 0; i < 32; i++)
        data[i] = 0x9e3779b9u * uint32_t(i + 1);
}

// Threads start in different quarters of the nonce space, as miners scan
// disjoint slices.
// Whether this machine runs the engine.
template <class Engine>
inline bool runs_here(const Engine &e)
{
    return (e.needs & hash::cpu_features()) == e.needs;
}

inline uint32_t first_nonce(const benchmark::State &state)
{
    return uint32_t(state.thread_index()) * 0x10000000u;
}

// One untimed call before the timed loop (code before the loop is not
// measured): the scratchpad's pages are faulted in and the caches warm,
// which a short run with many threads would otherwise charge to the
// engine. Google Benchmark starts every trial's threads afresh.
template <typename Call>
inline void warm_up(Call call)
{
    call();
}

// The rate of a timed loop, in items per second of wall time (what
// items_per_second reports for one thread).
struct LoopClock {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double rate(uint64_t items) const
    {
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return s > 0 ? double(items) / s : 0;
    }
};

// Each run returns its rate, for the fraction of the ceiling.
inline double sha256d_engine_run(benchmark::State &state, const hash::Sha256dEngine *e)
{
    uint32_t data[32];
    sha256d_header(data);
    const uint32_t target[8] = {};  // nothing meets it: every call scans its whole range
    const uint32_t span = 4096;
    const std::atomic<bool> stop{false};  // this thread's own, never raised
    uint32_t next = first_nonce(state);
    uint64_t total = 0;
    warm_up([&] {
        uint64_t done = 0;
        data[19] = next;
        e->scan(hash::Header(data), hash::Target(target), next + span - 1, stop, done);
    });
    const LoopClock clock;
    for (auto _ : state) {
        uint64_t done = 0;
        data[19] = next;
        e->scan(hash::Header(data), hash::Target(target), next + span - 1, stop, done);
        next += span;
        total += done;
    }
    state.SetItemsProcessed(int64_t(total));
    return clock.rate(total);
}

// At the N given (scrypt_n in the thread benchmarks).
inline double scrypt_engine_run_at(benchmark::State &state, const hash::ScryptEngine *e, int N)
{
    std::optional<hash::ScryptScratch> pad = hash::ScryptScratch::allocate(*e, N);
    // Skipped, the loop below still runs (without iterations): every
    // thread of a multi-threaded run must meet the others at its start
    // and end.
    if (!pad)
        state.SkipWithError("no memory for the scrypt scratchpad");
    uint32_t data[32];
    scrypt_header(data);
    const uint32_t target[8] = {};
    // A few batches per call, so the call overhead stays small; one at a
    // large N, where a batch takes long enough.
    const uint32_t span = uint32_t(e->lanes) * (N <= 16384 ? 4 : 1);
    const std::atomic<bool> stop{false};  // this thread's own, never raised
    uint32_t next = first_nonce(state);
    uint64_t total = 0;
    if (pad)
        warm_up([&] {
            uint64_t done = 0;
            data[19] = next;
            e->scan(hash::Header(data), hash::Target(target), next + span - 1, stop, done, pad->data(), N);
        });
    const LoopClock clock;
    for (auto _ : state) {
        uint64_t done = 0;
        data[19] = next;
        e->scan(hash::Header(data), hash::Target(target), next + span - 1, stop, done, pad->data(), N);
        next += span;
        total += done;
    }
    state.SetItemsProcessed(int64_t(total));
    return clock.rate(total);
}

inline double scrypt_engine_run(benchmark::State &state, const hash::ScryptEngine *e)
{
    return scrypt_engine_run_at(state, e, scrypt_n);
}

}  // namespace engine_bench
