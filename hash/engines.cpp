// The engine registry: every compiled-in scanner of each algorithm, the
// known-answer self-test every candidate must pass, and the one-time
// choice of the engines the miner threads call.
#include "hash/engines.h"

#include <cstdlib>
#include <cstring>

#include "app/options.h"
#include "hash/cpu_features.h"
#include "hash/engine_list.h"
#include "hash/sha256.h"
#include "mining/miner.h"
#include "util/log.h"

namespace {

bool engine_always_supported() { return true; }

// The reference first, then the faster engines, fastest first: the first
// supported one that passes its self-test is used.
const sha256d_engine sha256d_list[] = {
    {"sha256d-ref", engine_always_supported, scanhash_sha256d},
#ifdef OREHOUND_HAVE_SHA256D_AVX512
    {"sha256d-avx512", sha256d_avx512_supported, scanhash_sha256d_avx512},
#endif
#ifdef OREHOUND_HAVE_SHA256D_SHANI
    {"sha256d-shani", sha256d_shani_supported, scanhash_sha256d_shani},
#endif
#ifdef OREHOUND_HAVE_SHA256D_AVX2
    {"sha256d-avx2", sha256d_avx2_supported, scanhash_sha256d_avx2},
#endif
#ifdef OREHOUND_HAVE_SHA256D_SSE4
    {"sha256d-sse4", sha256d_sse4_supported, scanhash_sha256d_sse4},
#endif
};

const scrypt_engine scrypt_list[] = {
    {"scrypt-ref", engine_always_supported, scanhash_scrypt, 1},
#ifdef OREHOUND_HAVE_SCRYPT_AVX512
    {"scrypt-avx512", scrypt_avx512_supported, scanhash_scrypt_avx512, SCRYPT_AVX512_LANES},
#endif
#ifdef OREHOUND_HAVE_SCRYPT_AVX512_X16
    {"scrypt-avx512-x16", scrypt_avx512_x16_supported, scanhash_scrypt_avx512_x16, SCRYPT_AVX512_X16_LANES},
#endif
#ifdef OREHOUND_HAVE_SCRYPT_AVX2
    {"scrypt-avx2", scrypt_avx2_supported, scanhash_scrypt_avx2, SCRYPT_AVX2_LANES},
#endif
#ifdef OREHOUND_HAVE_SCRYPT_SSE2
    {"scrypt-sse2", scrypt_sse2_supported, scanhash_scrypt_sse2, SCRYPT_SSE2_LANES},
#endif
};

// ---- Known answers ---------------------------------------------------
//
// Headers are made from a seed by xorshift32 so that the tables stay
// small; the answers were computed with the reference scanners and the
// hashes checked against OpenSSL.

void kat_header(uint32_t *data, uint32_t seed)
{
    uint32_t x = seed;
    for (int i = 0; i < 19; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = x;
    }
    data[19] = 0;
    data[20] = 0x80000000;
    for (int i = 21; i < 31; i++)
        data[i] = 0;
    data[31] = 0x00000280;
}

// Every hit of a range, found by scanning it the way a miner does: from
// first, resuming after each hit, until the bound. The hits fall at many
// offsets from the start of each call, so each lane position of a
// multi-nonce engine must report one. The target is top in word 7 and
// 0xFFFFFFFF below.
struct kat_hits {
    uint32_t seed;
    uint32_t top;
    uint32_t first, last;
    int n_hits;
    uint32_t hits[48];
};

// A nonce whose hash is small; the target is set to exactly that hash
// (a hit) and to one less (no hit) to check all 256 bits of it.
struct kat_exact {
    uint32_t seed;
    uint32_t nonce;
    uint32_t hash[8];
};

const kat_hits kat_sha256d_hits[] = {
    {0x9e3779b9, 0x3fffffff, 0x00000000, 0x0000005f, 25,
     {0x0000000c, 0x0000000d, 0x00000012, 0x00000014, 0x0000001b, 0x0000001d,
      0x0000002c, 0x0000002d, 0x00000032, 0x00000036, 0x0000003b, 0x0000003c,
      0x0000003d, 0x0000003e, 0x00000040, 0x00000041, 0x00000046, 0x0000004b,
      0x0000004c, 0x0000004f, 0x00000050, 0x00000052, 0x00000056, 0x0000005b,
      0x0000005c}},
    {0x1fe68f02, 0x0fffffff, 0x12345678, 0x12345877, 33,
     {0x12345688, 0x123456a5, 0x123456a7, 0x123456b5, 0x123456b6, 0x123456bf,
      0x123456d8, 0x123456f3, 0x1234570f, 0x1234572e, 0x12345734, 0x1234575d,
      0x12345767, 0x1234576b, 0x12345777, 0x1234578e, 0x123457a2, 0x123457a9,
      0x123457ab, 0x123457c1, 0x123457c9, 0x123457d0, 0x123457d1, 0x123457f9,
      0x123457fa, 0x12345812, 0x12345814, 0x12345817, 0x12345827, 0x12345832,
      0x12345837, 0x1234583b, 0x1234585d}},
    {0x5384540f, 0x1fffffff, 0xfffffff3, 0xffffffff, 2,
     {0xfffffff8, 0xffffffff}},
};

const kat_exact kat_sha256d_exact[] = {
    {0xc0ffee11, 0x5555557c,
     {0x1fcccfe4, 0x6b288f1a, 0xb3c5a366, 0x4a5456a5,
      0xf8cbc49f, 0xfbd26ac6, 0x1af99510, 0x0017985b}},
};

struct kat_scrypt_exact_case {
    int N;
    kat_exact kat;
};

// The hit tables run with a small N; N = 2 and 1024 are checked exactly.
const int kat_scrypt_hits_n = 32;

const kat_hits kat_scrypt_hits[] = {
    {0x9e3779b9, 0x3fffffff, 0x00000000, 0x0000005f, 21,
     {0x00000004, 0x00000006, 0x00000008, 0x0000000b, 0x0000000d, 0x0000001b,
      0x0000001f, 0x00000022, 0x00000027, 0x00000029, 0x00000038, 0x00000039,
      0x00000041, 0x0000004b, 0x0000004e, 0x00000051, 0x00000054, 0x00000055,
      0x00000057, 0x00000058, 0x0000005f}},
    {0x6a99b4ac, 0x0fffffff, 0x12345678, 0x12345877, 34,
     {0x12345681, 0x12345691, 0x123456b5, 0x123456c7, 0x123456d8, 0x12345704,
      0x1234571a, 0x1234572a, 0x1234572c, 0x12345731, 0x1234573f, 0x12345752,
      0x1234575f, 0x1234576c, 0x12345775, 0x12345784, 0x1234578d, 0x12345796,
      0x123457a1, 0x123457a2, 0x123457ab, 0x123457d5, 0x123457e5, 0x123457eb,
      0x123457ee, 0x123457fd, 0x12345804, 0x12345808, 0x12345811, 0x1234582f,
      0x12345831, 0x12345839, 0x1234586b, 0x12345874}},
    {0x6a99b4ac, 0x1fffffff, 0xfffffff3, 0xffffffff, 2,
     {0xfffffff5, 0xffffffff}},
};

const kat_scrypt_exact_case kat_scrypt_exact[] = {
    {2, {0xc0ffee11, 0x55555570,
     {0xf7444ae0, 0xc8038a7c, 0x197baf35, 0x8f7e89f8,
      0x8b9351ff, 0xd8d47310, 0x432861d9, 0x003bef31}}},
    {1024, {0xc0ffee12, 0x55555980,
     {0x66019599, 0x07c9ac09, 0x38ff4633, 0x8b9141bf,
      0x211e073f, 0xa3c79d28, 0xb81e69c2, 0x0036b893}}},
};

// ---- Self-test driver ------------------------------------------------

// Runs one engine (behind a callable taking data, target, max_nonce and
// hashes_done) through the tables. The restart flag used is slot 0 of a
// private table, swapped in for the duration: the self-test runs before
// any miner thread exists (or, in tests, alone).
struct kat_runner {
    const char *failure = nullptr;
    work_restart_slot slots[1]{};

    // One call from first: checks return value, data[19], hashes_done
    // and that nothing else of data or target changed.
    template <typename Scan>
    void call(Scan &scan, const uint32_t *header, const uint32_t *target, uint32_t first,
              uint32_t max_nonce, bool restart, int want_rc, uint32_t want_nonce,
              uint64_t want_done, const char *what)
    {
        if (failure)
            return;
        uint32_t data[32], tgt[8];
        memcpy(data, header, sizeof data);
        memcpy(tgt, target, sizeof tgt);
        data[19] = first;
        slots[0].restart.store(restart ? 1 : 0, std::memory_order_relaxed);
        uint64_t done = 0xDEADBEEF;
        int rc = scan(data, tgt, max_nonce, &done);
        slots[0].restart.store(0, std::memory_order_relaxed);
        const uint32_t got_nonce = data[19];
        const bool same = memcmp(tgt, target, sizeof tgt) == 0 &&
                          memcmp(data, header, 19 * sizeof(uint32_t)) == 0 &&
                          memcmp(data + 20, header + 20, 12 * sizeof(uint32_t)) == 0;
        if (rc != want_rc || got_nonce != want_nonce || done != want_done || !same)
            failure = what;
    }

    template <typename Scan>
    void hits(Scan &scan, const kat_hits &k)
    {
        uint32_t header[32], target[8];
        kat_header(header, k.seed);
        for (int i = 0; i < 7; i++)
            target[i] = 0xFFFFFFFF;
        target[7] = k.top;
        uint32_t start = k.first;
        for (int i = 0; i < k.n_hits; i++) {
            uint32_t h = k.hits[i];
            call(scan, header, target, start, k.last, false, 1, h, (uint64_t)(h - start) + 1,
                 "a hit in a range");
            if (h == k.last)
                return;
            start = h + 1;
        }
        call(scan, header, target, start, k.last, false, 0, k.last,
             (uint64_t)(k.last - start) + 1, "the end of a range");
    }

    // Exits without a hit (a zero target, which no real hash meets) and
    // with a hit at every nonce: ranges of no multiple of any lane count,
    // at the top of the nonce space, and max_nonce below the first nonce.
    template <typename Scan>
    void bounds(Scan &scan)
    {
        uint32_t header[32], none[8] = {}, all[8];
        kat_header(header, 1);
        memset(all, 0xFF, sizeof all);
        call(scan, header, none, 1000, 1020, false, 0, 1020, 21, "the end of a range");
        call(scan, header, none, 0xFFFFFFF0, 0xFFFFFFFF, false, 0, 0xFFFFFFFF, 16, "the top of the nonces");
        call(scan, header, none, 0xFFFFFFFD, 0xFFFFFFFF, false, 0, 0xFFFFFFFF, 3, "the top of the nonces");
        call(scan, header, none, 0xFFFFFFFF, 0xFFFFFFFF, false, 0, 0xFFFFFFFF, 1, "the last nonce");
        call(scan, header, none, 0xFFFFFFFF, 5, false, 0, 0xFFFFFFFF, 1, "max_nonce below the first nonce");
        call(scan, header, none, 77, 5000, true, 0, 77, 1, "restart set on entry");
        call(scan, header, all, 0xFFFFFFFF, 0, false, 1, 0xFFFFFFFF, 1, "a hit at the last nonce");
        call(scan, header, all, 500, 900, true, 1, 500, 1, "a hit with restart set on entry");
    }

    template <typename Scan>
    void exact(Scan &scan, const kat_exact &k)
    {
        uint32_t header[32], target[8], below[8];
        kat_header(header, k.seed);
        memcpy(target, k.hash, sizeof target);
        // below = hash - 1 as a 256-bit number (the hash is not zero).
        memcpy(below, k.hash, sizeof below);
        for (int i = 0; i < 8 && below[i]-- == 0; i++)
            ;
        const uint32_t n = k.nonce;
        call(scan, header, target, n, n, false, 1, n, 1, "a hash equal to the target");
        call(scan, header, below, n, n, false, 0, n, 1, "a hash one above the target");
        call(scan, header, target, n - 5, n + 20, false, 1, n, 6, "a hit after five misses");
        call(scan, header, target, n, n + 20, true, 1, n, 1, "a hit with restart set on entry");
        call(scan, header, target, n + 1, n + 20, true, 0, n + 1, 1, "restart set on entry");
        call(scan, header, target, n, n - 1, false, 1, n, 1, "a hit with max_nonce below it");
        call(scan, header, target, n + 1, 3, false, 0, n + 1, 1, "max_nonce below the first nonce");
    }
};

// While a self-test runs, its private restart slot replaces the table and
// the debug option is off (the self-test's own hits are not shares worth
// a line each).
struct selftest_scope {
    work_restart_slot *saved_restart;
    bool saved_debug;
    explicit selftest_scope(work_restart_slot *slots)
        : saved_restart(work_restart), saved_debug(opt_debug)
    {
        work_restart = slots;
        opt_debug = false;
    }
    ~selftest_scope()
    {
        work_restart = saved_restart;
        opt_debug = saved_debug;
    }
};

const char *sha256d_selftest_failure(const sha256d_engine *e)
{
    kat_runner r;
    selftest_scope scope(r.slots);
    auto scan = [e](uint32_t *data, const uint32_t *target, uint32_t max_nonce, uint64_t *done) {
        return e->scan(0, data, target, max_nonce, done);
    };
    for (const auto &k : kat_sha256d_hits)
        r.hits(scan, k);
    for (const auto &k : kat_sha256d_exact)
        r.exact(scan, k);
    r.bounds(scan);
    return r.failure;
}

const char *scrypt_selftest_failure(const scrypt_engine *e)
{
    kat_runner r;
    selftest_scope scope(r.slots);
    const char *failure = nullptr;
    auto run = [&](int N, auto body) {
        unsigned char *pad = scrypt_engine_buffer_alloc(e, N);
        if (!pad) {
            failure = "scratchpad allocation";
            return;
        }
        auto scan = [e, pad, N](uint32_t *data, const uint32_t *target, uint32_t max_nonce,
                                uint64_t *done) {
            return e->scan(0, data, pad, target, max_nonce, done, N);
        };
        body(scan);
        free(pad);
    };
    run(kat_scrypt_hits_n, [&](auto &scan) {
        for (const auto &k : kat_scrypt_hits)
            r.hits(scan, k);
        r.bounds(scan);
    });
    for (const auto &k : kat_scrypt_exact) {
        run(k.N, [&](auto &scan) { r.exact(scan, k.kat); });
    }
    return failure ? failure : r.failure;
}

const sha256d_engine *find_sha256d(const char *name)
{
    for (const auto &e : sha256d_list)
        if (!strcmp(e.name, name))
            return &e;
    return nullptr;
}

const scrypt_engine *find_scrypt(const char *name)
{
    for (const auto &e : scrypt_list)
        if (!strcmp(e.name, name))
            return &e;
    return nullptr;
}

} // namespace

const sha256d_engine *active_sha256d = &sha256d_list[0];
const scrypt_engine *active_scrypt = &scrypt_list[0];

const sha256d_engine *sha256d_engines(size_t *count)
{
    *count = sizeof sha256d_list / sizeof sha256d_list[0];
    return sha256d_list;
}

const scrypt_engine *scrypt_engines(size_t *count)
{
    *count = sizeof scrypt_list / sizeof scrypt_list[0];
    return scrypt_list;
}

bool sha256d_engine_selftest(const sha256d_engine *e)
{
    return sha256d_selftest_failure(e) == nullptr;
}

bool scrypt_engine_selftest(const scrypt_engine *e)
{
    return scrypt_selftest_failure(e) == nullptr;
}

unsigned char *scrypt_engine_buffer_alloc(const scrypt_engine *e, int N)
{
    if (N < 0 || e->lanes < 1)
        return nullptr;
    uint64_t size = (uint64_t)e->lanes * (uint64_t)N * 128 + 63;
    if (size > SIZE_MAX)
        return nullptr;
    return static_cast<unsigned char *>(malloc((size_t)size));
}

bool engines_select()
{
    // CPU features are read here, once, before any miner thread starts.
    cpu_features();

    const char *why = sha256d_selftest_failure(&sha256d_list[0]);
    if (why) {
        applog(LOG_ERR, "hash engine %s failed its self-test (%s)", sha256d_list[0].name, why);
        return false;
    }
    why = scrypt_selftest_failure(&scrypt_list[0]);
    if (why) {
        applog(LOG_ERR, "hash engine %s failed its self-test (%s)", scrypt_list[0].name, why);
        return false;
    }

    active_sha256d = &sha256d_list[0];
    for (const auto &e : sha256d_list) {
        if (&e == &sha256d_list[0] || !e.supported())
            continue;
        why = sha256d_selftest_failure(&e);
        if (!why) {
            active_sha256d = &e;
            break;
        }
        applog(LOG_WARNING, "hash engine %s failed its self-test (%s); not used", e.name, why);
    }

    active_scrypt = &scrypt_list[0];
    for (const auto &e : scrypt_list) {
        if (&e == &scrypt_list[0] || !e.supported())
            continue;
        why = scrypt_selftest_failure(&e);
        if (!why) {
            active_scrypt = &e;
            break;
        }
        applog(LOG_WARNING, "hash engine %s failed its self-test (%s); not used", e.name, why);
    }

    if (opt_debug)
        applog(LOG_DEBUG, "DEBUG: hash engines %s and %s (CPU: %s)", active_sha256d->name,
               active_scrypt->name, cpu_features_string());
    return true;
}

bool engines_force(const char *name)
{
    if (const sha256d_engine *e = find_sha256d(name)) {
        if (!e->supported())
            return false;
        active_sha256d = e;
        return true;
    }
    if (const scrypt_engine *e = find_scrypt(name)) {
        if (!e->supported())
            return false;
        active_scrypt = e;
        return true;
    }
    return false;
}
