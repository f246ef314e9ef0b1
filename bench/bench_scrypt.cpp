// scrypt(1024,1,1) over an 80-byte header: every registered engine that
// this CPU runs, beside libsodium's and OpenSSL's scrypt. The rate is
// items_per_second (hashes per second on one core); compare engines with
// the baselines of the same run, as the machine's load varies.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#ifdef OREHOUND_BENCH_SODIUM
#include <sodium.h>
#endif

#include "hash/engines.h"
#include "mining/miner.h"

namespace {

const int bench_n = 1024;

void bench_header(uint32_t *data)
{
    for (int i = 0; i < 32; i++)
        data[i] = 0x9e3779b9u * uint32_t(i + 1);
}

void bench_engine(benchmark::State &state, const scrypt_engine *e)
{
    static work_restart_slot slot[1];
    if (!work_restart)
        work_restart = slot;
    std::unique_ptr<unsigned char, decltype(&free)> pad(scrypt_engine_buffer_alloc(e, bench_n), free);
    uint32_t data[32];
    bench_header(data);
    const uint32_t target[8] = {};  // nothing meets it: every call scans its whole range
    // A few batches per call, so the call overhead stays small.
    const uint32_t span = uint32_t(e->lanes) * 4;
    uint32_t next = 0;
    uint64_t total = 0;
    for (auto _ : state) {
        uint64_t done = 0;
        data[19] = next;
        e->scan(0, data, pad.get(), target, next + span - 1, &done, bench_n);
        next += span;
        total += done;
    }
    state.SetItemsProcessed(int64_t(total));
}

void bench_openssl(benchmark::State &state)
{
    unsigned char header[80], out[32];
    for (int i = 0; i < 80; i++)
        header[i] = uint8_t(i * 37);
    uint32_t nonce = 0;
    for (auto _ : state) {
        memcpy(header + 76, &nonce, 4);
        nonce++;
        if (EVP_PBE_scrypt(reinterpret_cast<const char *>(header), 80, header, 80, bench_n, 1, 1, 0, out,
                           32) != 1)
            state.SkipWithError("EVP_PBE_scrypt failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

#ifdef OREHOUND_BENCH_SODIUM
void bench_sodium(benchmark::State &state)
{
    if (sodium_init() < 0) {
        state.SkipWithError("sodium_init failed");
        return;
    }
    unsigned char header[80], out[32];
    for (int i = 0; i < 80; i++)
        header[i] = uint8_t(i * 37);
    uint32_t nonce = 0;
    for (auto _ : state) {
        memcpy(header + 76, &nonce, 4);
        nonce++;
        if (crypto_pwhash_scryptsalsa208sha256_ll(header, 80, header, 80, bench_n, 1, 1, out, 32) != 0)
            state.SkipWithError("crypto_pwhash_scryptsalsa208sha256_ll failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
#endif

const bool registered = [] {
#ifdef OREHOUND_BENCH_SODIUM
    benchmark::RegisterBenchmark("scrypt1024/baseline/libsodium", bench_sodium);
#endif
    benchmark::RegisterBenchmark("scrypt1024/baseline/openssl", bench_openssl);
    size_t count;
    const scrypt_engine *list = scrypt_engines(&count);
    for (size_t i = 0; i < count; i++)
        if (list[i].supported())
            benchmark::RegisterBenchmark(("scrypt1024/" + std::string(list[i].name)).c_str(), bench_engine,
                                         &list[i]);
    return true;
}();

}  // namespace
