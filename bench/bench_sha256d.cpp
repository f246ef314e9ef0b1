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

#include "hash/engines.h"
#include "mining/miner.h"

namespace {

void sha_bench_header(uint32_t *data)
{
    for (int i = 0; i < 20; i++)
        data[i] = 0x7f4a7c15u * uint32_t(i + 3);
    data[20] = 0x80000000;
    for (int i = 21; i < 31; i++)
        data[i] = 0;
    data[31] = 0x00000280;
}

void bench_sha256d_engine(benchmark::State &state, const sha256d_engine *e)
{
    static work_restart_slot slot[1];
    if (!work_restart)
        work_restart = slot;
    uint32_t data[32];
    sha_bench_header(data);
    const uint32_t target[8] = {};  // nothing meets it: every call scans its whole range
    const uint32_t span = 4096;
    uint32_t next = 0;
    uint64_t total = 0;
    for (auto _ : state) {
        uint64_t done = 0;
        data[19] = next;
        e->scan(0, data, target, next + span - 1, &done);
        next += span;
        total += done;
    }
    state.SetItemsProcessed(int64_t(total));
}

void bench_sha256d_openssl(benchmark::State &state)
{
    uint32_t words[32];
    sha_bench_header(words);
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
    size_t count;
    const sha256d_engine *list = sha256d_engines(&count);
    for (size_t i = 0; i < count; i++)
        if (list[i].supported())
            benchmark::RegisterBenchmark(("sha256d/" + std::string(list[i].name)).c_str(),
                                         bench_sha256d_engine, &list[i]);
    return true;
}();

}  // namespace
