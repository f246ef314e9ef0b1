// scrypt(N,1,1) over an 80-byte header: every registered engine that
// this CPU runs, beside libsodium's and OpenSSL's scrypt, at N = 1024, 2^14
// and 2^20 (-a scrypt:N; 2 GiB of scratchpad for 16 lanes at 2^20; OpenSSL
// only below 2^16). The rate is items_per_second (hashes per second
// on one core); compare engines with the baselines of the same run, as
// the machine's load varies.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#ifdef OREHOUND_BENCH_SODIUM
#include <sodium.h>
#endif

#include "engine_bench.h"
#include "hash/engines.h"

namespace {

const int bench_n = engine_bench::scrypt_n;
const int large_n[] = {1 << 14, 1 << 20};

void bench_openssl(benchmark::State &state, int N)
{
    unsigned char header[80], out[32];
    for (int i = 0; i < 80; i++)
        header[i] = uint8_t(i * 37);
    uint32_t nonce = 0;
    for (auto _ : state) {
        memcpy(header + 76, &nonce, 4);
        nonce++;
        // maxmem: room for V (N * 128 bytes) and B; 0 would mean 32 MiB.
        if (EVP_PBE_scrypt(reinterpret_cast<const char *>(header), 80, header, 80, uint64_t(N), 1, 1,
                           uint64_t(N) * 128 + 4096, out, 32) != 1)
            state.SkipWithError("EVP_PBE_scrypt failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

#ifdef OREHOUND_BENCH_SODIUM
void bench_sodium(benchmark::State &state, int N)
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
        if (crypto_pwhash_scryptsalsa208sha256_ll(header, 80, header, 80, uint64_t(N), 1, 1, out, 32) != 0)
            state.SkipWithError("crypto_pwhash_scryptsalsa208sha256_ll failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
#endif

const bool registered = [] {
#ifdef OREHOUND_BENCH_SODIUM
    benchmark::RegisterBenchmark("scrypt1024/baseline/libsodium", bench_sodium, bench_n);
#endif
    benchmark::RegisterBenchmark("scrypt1024/baseline/openssl", bench_openssl, bench_n);
    for (const auto &e : hash::scrypt_engines())
        if (engine_bench::runs_here(e))
            benchmark::RegisterBenchmark(("scrypt1024/" + std::string(e.name)).c_str(),
                                         engine_bench::scrypt_engine_run, &e);
    for (int N : large_n) {
        const std::string group = "scrypt" + std::to_string(N) + "/";
#ifdef OREHOUND_BENCH_SODIUM
        benchmark::RegisterBenchmark((group + "baseline/libsodium").c_str(), bench_sodium, N);
#endif
        benchmark::RegisterBenchmark((group + "baseline/openssl").c_str(), bench_openssl, N);
        for (const auto &e : hash::scrypt_engines())
            if (engine_bench::runs_here(e))
                benchmark::RegisterBenchmark((group + e.name).c_str(), engine_bench::scrypt_engine_run_at, &e, N);
    }
    return true;
}();

}  // namespace
