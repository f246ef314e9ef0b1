// The known-answer self-test every engine must pass before it is used:
// fixed headers and targets with known winning nonces, and the edges of
// a range.
#include "hash/engine_selftest.h"

#include <atomic>
#include <cstring>

#include "hash/scrypt_scratch.h"

namespace hash {

// Headers are made from a seed by xorshift32 so that the tables stay
// small; the answers were computed with the reference scanners and the
// hashes checked against OpenSSL.
void seeded_header(uint32_t *data, uint32_t seed)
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

namespace {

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

// Runs one engine (behind a callable taking data, target, max_nonce, the
// stop flag and hashes_done) through the tables, with a stop flag of its
// own: a self-test may run at any time, miners scanning or not.
struct kat_runner {
    const char *failure = nullptr;
    std::atomic<bool> stop{false};

    // One call from first: checks return value, data[19], hashes_done
    // and that nothing else of data or target changed.
    template <typename Scan>
    void call(Scan &scan, const uint32_t *header, const uint32_t *target, uint32_t first,
              uint32_t max_nonce, bool stop_on_entry, bool want_rc, uint32_t want_nonce,
              uint64_t want_done, const char *what)
    {
        if (failure)
            return;
        uint32_t data[32], tgt[8];
        memcpy(data, header, sizeof data);
        memcpy(tgt, target, sizeof tgt);
        data[19] = first;
        stop.store(stop_on_entry, std::memory_order_relaxed);
        uint64_t done = 0xDEADBEEF;
        bool rc = scan(Header(data), Target(tgt), max_nonce, stop, done);
        stop.store(false, std::memory_order_relaxed);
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
        seeded_header(header, k.seed);
        for (int i = 0; i < 7; i++)
            target[i] = 0xFFFFFFFF;
        target[7] = k.top;
        uint32_t start = k.first;
        for (int i = 0; i < k.n_hits; i++) {
            uint32_t h = k.hits[i];
            call(scan, header, target, start, k.last, false, true, h, (uint64_t)(h - start) + 1,
                 "a hit in a range");
            if (h == k.last)
                return;
            start = h + 1;
        }
        call(scan, header, target, start, k.last, false, false, k.last,
             (uint64_t)(k.last - start) + 1, "the end of a range");
    }

    // Exits without a hit (a zero target, which no real hash meets) and
    // with a hit at every nonce: ranges of no multiple of any lane count,
    // at the top of the nonce space, and max_nonce below the first nonce.
    template <typename Scan>
    void bounds(Scan &scan)
    {
        uint32_t header[32], none[8] = {}, all[8];
        seeded_header(header, 1);
        memset(all, 0xFF, sizeof all);
        call(scan, header, none, 1000, 1020, false, false, 1020, 21, "the end of a range");
        call(scan, header, none, 0xFFFFFFF0, 0xFFFFFFFF, false, false, 0xFFFFFFFF, 16, "the top of the nonces");
        call(scan, header, none, 0xFFFFFFFD, 0xFFFFFFFF, false, false, 0xFFFFFFFF, 3, "the top of the nonces");
        call(scan, header, none, 0xFFFFFFFF, 0xFFFFFFFF, false, false, 0xFFFFFFFF, 1, "the last nonce");
        call(scan, header, none, 0xFFFFFFFF, 5, false, false, 0xFFFFFFFF, 1, "max_nonce below the first nonce");
        call(scan, header, none, 77, 5000, true, false, 77, 1, "stop set on entry");
        call(scan, header, all, 0xFFFFFFFF, 0, false, true, 0xFFFFFFFF, 1, "a hit at the last nonce");
        call(scan, header, all, 500, 900, true, true, 500, 1, "a hit with stop set on entry");
    }

    template <typename Scan>
    void exact(Scan &scan, const kat_exact &k)
    {
        uint32_t header[32], target[8], below[8];
        seeded_header(header, k.seed);
        memcpy(target, k.hash, sizeof target);
        // below = hash - 1 as a 256-bit number (the hash is not zero).
        memcpy(below, k.hash, sizeof below);
        for (int i = 0; i < 8 && below[i]-- == 0; i++)
            ;
        const uint32_t n = k.nonce;
        call(scan, header, target, n, n, false, true, n, 1, "a hash equal to the target");
        call(scan, header, below, n, n, false, false, n, 1, "a hash one above the target");
        call(scan, header, target, n - 5, n + 20, false, true, n, 6, "a hit after five misses");
        // The last lane of the widest engine (two groups of 16).
        call(scan, header, target, n - 31, n + 20, false, true, n, 32, "a hit after 31 misses");
        call(scan, header, target, n, n + 20, true, true, n, 1, "a hit with stop set on entry");
        call(scan, header, target, n + 1, n + 20, true, false, n + 1, 1, "stop set on entry");
        call(scan, header, target, n, n - 1, false, true, n, 1, "a hit with max_nonce below it");
        call(scan, header, target, n + 1, 3, false, false, n + 1, 1, "max_nonce below the first nonce");
    }
};

const char *sha256d_selftest_failure(const Sha256dEngine &e)
{
    kat_runner r;
    auto scan = [&e](Header data, Target target, uint32_t max_nonce, const std::atomic<bool> &stop,
                     uint64_t &done) { return e.scan(data, target, max_nonce, stop, done); };
    for (const auto &k : kat_sha256d_hits)
        r.hits(scan, k);
    for (const auto &k : kat_sha256d_exact)
        r.exact(scan, k);
    r.bounds(scan);
    return r.failure;
}

const char *scrypt_selftest_failure(const ScryptEngine &e)
{
    kat_runner r;
    const char *failure = nullptr;
    auto run = [&](int N, auto body) {
        std::optional<ScryptScratch> pad = ScryptScratch::allocate(e, N);
        if (!pad) {
            failure = "scratchpad allocation";
            return;
        }
        unsigned char *p = pad->data();
        auto scan = [&e, p, N](Header data, Target target, uint32_t max_nonce,
                               const std::atomic<bool> &stop, uint64_t &done) {
            return e.scan(data, target, max_nonce, stop, done, p, N);
        };
        body(scan);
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

}  // namespace

std::optional<std::string> selftest(const Sha256dEngine &e)
{
    if (const char *why = sha256d_selftest_failure(e))
        return std::string(why);
    return std::nullopt;
}

std::optional<std::string> selftest(const ScryptEngine &e)
{
    if (const char *why = scrypt_selftest_failure(e))
        return std::string(why);
    return std::nullopt;
}

}  // namespace hash
