// The engine benchmarks shared by bench_hash (each engine on one core,
// beside the library baselines) and bench_threads (each engine at every
// thread count). One iteration is one scanner call over a range that no
// hash can end early (the target is zero), so the rate is the engine's
// own: items_per_second counts nonces (SHA-256d) or hashes (scrypt).
//
// In a benchmark run with several threads each thread scans with its own
// header copy, scratchpad and restart slot (its thread_index()), as a
// miner thread does.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include <benchmark/benchmark.h>

#include "hash/engines.h"
#include "mining/miner.h"

namespace engine_bench {

const int scrypt_n = 1024;

// Points work_restart at `threads` zeroed slots, the restart flags the
// scanners read. Call before any benchmark runs, with the highest thread
// count registered; a later call with fewer threads keeps the table.
inline void use_restart_slots(int threads)
{
    static int have = 0;
    if (threads <= have)
        return;
    work_restart = new work_restart_slot[threads]();  // lives as long as the process
    have = threads;
}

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

inline void sha256d_engine_run(benchmark::State &state, const sha256d_engine *e)
{
    uint32_t data[32];
    sha256d_header(data);
    const uint32_t target[8] = {};  // nothing meets it: every call scans its whole range
    const uint32_t span = 4096;
    const int thr = state.thread_index();
    uint32_t next = first_nonce(state);
    uint64_t total = 0;
    warm_up([&] {
        uint64_t done = 0;
        data[19] = next;
        e->scan(thr, data, target, next + span - 1, &done);
    });
    for (auto _ : state) {
        uint64_t done = 0;
        data[19] = next;
        e->scan(thr, data, target, next + span - 1, &done);
        next += span;
        total += done;
    }
    state.SetItemsProcessed(int64_t(total));
}

inline void scrypt_engine_run(benchmark::State &state, const scrypt_engine *e)
{
    std::unique_ptr<unsigned char, decltype(&free)> pad(scrypt_engine_buffer_alloc(e, scrypt_n), free);
    // Skipped, the loop below still runs (without iterations): every
    // thread of a multi-threaded run must meet the others at its start
    // and end.
    if (!pad)
        state.SkipWithError("no memory for the scrypt scratchpad");
    uint32_t data[32];
    scrypt_header(data);
    const uint32_t target[8] = {};
    // A few batches per call, so the call overhead stays small.
    const uint32_t span = uint32_t(e->lanes) * 4;
    const int thr = state.thread_index();
    uint32_t next = first_nonce(state);
    uint64_t total = 0;
    if (pad)
        warm_up([&] {
            uint64_t done = 0;
            data[19] = next;
            e->scan(thr, data, pad.get(), target, next + span - 1, &done, scrypt_n);
        });
    for (auto _ : state) {
        uint64_t done = 0;
        data[19] = next;
        e->scan(thr, data, pad.get(), target, next + span - 1, &done, scrypt_n);
        next += span;
        total += done;
    }
    state.SetItemsProcessed(int64_t(total));
}

}  // namespace engine_bench
