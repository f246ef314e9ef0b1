// SHA-256d nonce scanning: every registered engine that this CPU runs,
// beside OpenSSL's compression function doing the two compressions a
// midstate SHA-256d needs per nonce. The rate is items_per_second (nonces
// per second on one core); compare engines with the baseline of the same
// run, as the machine's load varies.
#define OPENSSL_SUPPRESS_DEPRECATED  // SHA256_Transform is the baseline itself
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include "ceilings.h"
#include "engine_bench.h"
#include "hash/engines.h"

namespace {

void bench_sha256d_openssl(benchmark::State &state)
{
    uint32_t words[32];
    engine_bench::sha256d_header(words);
    unsigned char header[128];
    for (int i = 0; i < 32; i++) {
        header[4 * i] = uint8_t(words[i] >> 24);
        header[4 * i + 1] = uint8_t(words[i] >> 16);
        header[4 * i + 2] = uint8_t(words[i] >> 8);
        header[4 * i + 3] = uint8_t(words[i]);
    }
    SHA256_CTX mid;
    SHA256_Init(&mid);
    SHA256_Transform(&mid, header);
    unsigned char second[64] = {};
    second[32] = 0x80;
    second[62] = 0x01;  // 256 bits
    uint32_t nonce = 0;
    for (auto _ : state) {
        memcpy(header + 76, &nonce, 4);
        nonce++;
        SHA256_CTX c = mid;
        SHA256_Transform(&c, header + 64);
        for (int i = 0; i < 8; i++) {
            second[4 * i] = uint8_t(c.h[i] >> 24);
            second[4 * i + 1] = uint8_t(c.h[i] >> 16);
            second[4 * i + 2] = uint8_t(c.h[i] >> 8);
            second[4 * i + 3] = uint8_t(c.h[i]);
        }
        SHA256_CTX d;
        SHA256_Init(&d);
        SHA256_Transform(&d, second);
        benchmark::DoNotOptimize(d.h[7]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

const bool sha256d_registered = [] {
    benchmark::RegisterBenchmark("sha256d/baseline/openssl-2x-transform", bench_sha256d_openssl);
    for (const auto &e : hash::sha256d_engines())
        if (engine_bench::runs_here(e))
            benchmark::RegisterBenchmark(("sha256d/" + std::string(e.name)).c_str(),
                                         [&e](benchmark::State &state) {
                                             ceilings::report(state, e.name,
                                                              engine_bench::sha256d_engine_run(state, &e));
                                         });
    return true;
}();

}  // namespace
