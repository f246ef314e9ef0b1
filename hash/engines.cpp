// The engine registry: every compiled-in scanner of each algorithm, the
// known-answer self-test every candidate must pass, and the choice of the
// engines the miner threads call.
#include "hash/engines.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <syslog.h>

#include "hash/cpu_features.h"
#include "hash/engine_list.h"

namespace hash {
namespace {

// The reference first, then the faster engines, in the order that breaks
// ties of the timed trial (select_engines): the usual fastest first.
const Sha256dEngine sha256d_list[] = {
    {"sha256d-ref", 0, scan_sha256d_ref},
#ifdef OREHOUND_HAVE_SHA256D_AVX512
    {"sha256d-avx512", CPU_AVX512F, scan_sha256d_avx512},
#endif
#ifdef OREHOUND_HAVE_SHA256D_SHANI
    {"sha256d-shani", CPU_SHA | CPU_SSE41, scan_sha256d_shani},
#endif
#ifdef OREHOUND_HAVE_SHA256D_SHANI_X4
    {"sha256d-shani-x4", CPU_SHA | CPU_SSE41, scan_sha256d_shani_x4},
#endif
#ifdef OREHOUND_HAVE_SHA256D_AVX2
    {"sha256d-avx2", CPU_AVX2, scan_sha256d_avx2},
#endif
#ifdef OREHOUND_HAVE_SHA256D_SSE4
    {"sha256d-sse4", CPU_SSSE3 | CPU_SSE41, scan_sha256d_sse4},
#endif
};

const ScryptEngine scrypt_list[] = {
    {"scrypt-ref", 0, scan_scrypt_ref, 1},
#ifdef OREHOUND_HAVE_SCRYPT_AVX512
    {"scrypt-avx512", CPU_AVX512F | CPU_AVX512VL | CPU_AVX512BW, scan_scrypt_avx512, SCRYPT_AVX512_LANES},
#endif
#ifdef OREHOUND_HAVE_SCRYPT_AVX512_X16
    {"scrypt-avx512-x16", CPU_AVX512F | CPU_AVX512BW, scan_scrypt_avx512_x16, SCRYPT_AVX512_X16_LANES},
#endif
#ifdef OREHOUND_HAVE_SCRYPT_AVX2
    {"scrypt-avx2", CPU_AVX2, scan_scrypt_avx2, SCRYPT_AVX2_LANES},
#endif
#ifdef OREHOUND_HAVE_SCRYPT_SSE2
    {"scrypt-sse2", CPU_SSE2, scan_scrypt_sse2, SCRYPT_SSE2_LANES},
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
        kat_header(header, k.seed);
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
        kat_header(header, 1);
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
        kat_header(header, k.seed);
        memcpy(target, k.hash, sizeof target);
        // below = hash - 1 as a 256-bit number (the hash is not zero).
        memcpy(below, k.hash, sizeof below);
        for (int i = 0; i < 8 && below[i]-- == 0; i++)
            ;
        const uint32_t n = k.nonce;
        call(scan, header, target, n, n, false, true, n, 1, "a hash equal to the target");
        call(scan, header, below, n, n, false, false, n, 1, "a hash one above the target");
        call(scan, header, target, n - 5, n + 20, false, true, n, 6, "a hit after five misses");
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

// ---- Timed trial -------------------------------------------------------
//
// Which engine is fastest depends on the machine (an L2 cache that holds
// a 16-lane scratchpad or not, a SHA unit that keeps up with 512-bit
// vectors or not), so the engines that passed their self-test are timed
// briefly, round after round in turn, and each keeps its best round: the
// best is the least disturbed by whatever else runs. A later engine
// replaces an earlier one only when clearly faster, so the fixed order
// decides near-ties and noise cannot flip the choice between equals.
constexpr int trial_rounds = 5;
constexpr double trial_seconds_sha256d = 0.002;  // per engine and round
constexpr double trial_seconds_scrypt = 0.004;   // a 16-lane batch takes 0.5 ms at N = 1024
constexpr double trial_margin = 1.03;

// Larger N only makes every scratchpad bigger; the trial stays short.
constexpr int trial_scrypt_n_max = 16384;

using trial_clock = std::chrono::steady_clock;

// Calls scan_once(first) (which returns the nonces it hashed) until the
// round's time is up; returns nonces per second. The first round starts
// with an untimed call, which faults in a fresh scratchpad's pages.
template <typename Scan>
double trial_round(Scan scan_once, double seconds, bool warm_up)
{
    if (warm_up)
        scan_once(0x3FFFFFFF);
    const auto start = trial_clock::now();
    uint64_t nonces = 0;
    uint32_t first = 0x40000000;
    double elapsed;
    do {
        const uint64_t n = scan_once(first);
        nonces += n;
        first += uint32_t(n);
        elapsed = std::chrono::duration<double>(trial_clock::now() - start).count();
    } while (elapsed < seconds);
    return double(nonces) / elapsed;
}

double trial_sha256d(const Sha256dEngine &e, const std::atomic<bool> &stop, bool warm_up)
{
    uint32_t data[32];
    kat_header(data, 0x7f4a7c15);
    const uint32_t target[8] = {};  // no hash meets it: every call runs its whole range
    return trial_round([&](uint32_t first) {
        uint64_t done = 0;
        data[19] = first;
        e.scan(Header(data), Target(target), first + 4095, stop, done);
        return done;
    }, trial_seconds_sha256d, warm_up);
}

double trial_scrypt(const ScryptEngine &e, unsigned char *pad, int N, const std::atomic<bool> &stop, bool warm_up)
{
    uint32_t data[32];
    kat_header(data, 0x7f4a7c15);
    const uint32_t target[8] = {};
    return trial_round([&](uint32_t first) {
        uint64_t done = 0;
        data[19] = first;
        e.scan(Header(data), Target(target), first + uint32_t(e.lanes) - 1, stop, done, pad, N);
        return done;
    }, trial_seconds_scrypt, warm_up);
}

// A rate in three significant digits with k, M or G.
void format_rate(char *out, size_t size, double x)
{
    const char *unit = "";
    if (x >= 1e9) {
        x /= 1e9;
        unit = "G";
    } else if (x >= 1e6) {
        x /= 1e6;
        unit = "M";
    } else if (x >= 1e3) {
        x /= 1e3;
        unit = "k";
    }
    snprintf(out, size, "%.3g%s/s", x, unit);
}

// The fastest of the candidates that allowed(i) admits (candidate 0
// always is): going down the table, a later one replaces the one chosen so
// far only when it is faster by more than the margin.
template <typename Allowed>
size_t fastest(const double *best, size_t count, Allowed allowed)
{
    size_t chosen = 0;
    for (size_t i = 1; i < count; i++)
        if (allowed(i) && best[i] > best[chosen] * trial_margin)
            chosen = i;
    return chosen;
}

// "21.9 GiB", "640 MiB"
void format_bytes(char *out, size_t size, uint64_t x)
{
    if (x >= (uint64_t(1) << 30))
        snprintf(out, size, "%.3g GiB", double(x) / double(uint64_t(1) << 30));
    else
        snprintf(out, size, "%.3g MiB", double(x) / double(uint64_t(1) << 20));
}

// The trial over the passing candidates (in table order); rate_of(i,
// first_round) times candidate i once. Leaves each one's best rate in
// best[i], returns the index of the fastest and writes "name rate, ..."
// to report.
template <typename Rate>
size_t trial_choose(size_t count, Rate rate_of, const char *const *names, char *report, size_t size,
                    double (&best)[16])
{
    for (size_t i = 0; i < count; i++)
        best[i] = 0;
    for (int r = 0; r < trial_rounds; r++)
        for (size_t i = 0; i < count; i++) {
            const double x = rate_of(i, r == 0);
            best[i] = x > best[i] ? x : best[i];
        }
    const size_t chosen = fastest(best, count, [](size_t) { return true; });
    size_t used = 0;
    report[0] = 0;
    for (size_t i = 0; i < count && used < size; i++) {
        char rate[32];
        format_rate(rate, sizeof rate, best[i]);
        const int n = snprintf(report + used, size - used, "%s%s %s", i ? ", " : "", names[i], rate);
        if (n < 0)
            break;
        used += size_t(n);
    }
    return chosen;
}

}  // namespace

std::span<const Sha256dEngine> sha256d_engines()
{
    return sha256d_list;
}

std::span<const ScryptEngine> scrypt_engines()
{
    return scrypt_list;
}

const Sha256dEngine *find_sha256d_engine(const char *name)
{
    for (const auto &e : sha256d_list)
        if (!strcmp(e.name, name))
            return &e;
    return nullptr;
}

const ScryptEngine *find_scrypt_engine(const char *name)
{
    for (const auto &e : scrypt_list)
        if (!strcmp(e.name, name))
            return &e;
    return nullptr;
}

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

std::optional<ScryptScratch> ScryptScratch::allocate(const ScryptEngine &e, int N)
{
    if (N < 2 || e.lanes < 1)
        return std::nullopt;
    const uint64_t want = uint64_t(e.lanes) * uint64_t(N) * 128;
    if (want > uint64_t(SIZE_MAX) / 2)
        return std::nullopt;
    const size_t size = size_t(want);
    size_t align = 64;
#ifdef MADV_HUGEPAGE
    // A scratchpad of a 2 MiB page or more starts on a 2 MiB boundary and
    // asks for huge pages: the mixing loop's random reads then miss no TLB
    // (measured 4-7% faster for 16 lanes at N = 1024).
    constexpr size_t huge = size_t(2) << 20;
    if (size >= huge)
        align = huge;
#endif
    // posix_memalign: the C library's aligned block (an allocator may
    // return null instead of aborting; then there is no scratchpad).
    void *p = nullptr;
    if (posix_memalign(&p, align, size) != 0 || !p) {
        if (align == 64)
            return std::nullopt;
        // Without the aligned huge block, a plain 64-byte aligned one.
        align = 64;
        p = nullptr;
        if (posix_memalign(&p, align, size) != 0 || !p)
            return std::nullopt;
    }
#ifdef MADV_HUGEPAGE
    if (align == huge)
        madvise(p, size & ~(huge - 1), MADV_HUGEPAGE);
#endif
    ScryptScratch s;
    s.data_.reset(static_cast<unsigned char *>(p));
    s.size_ = size;
    return s;
}

void ScryptScratch::Free::operator()(unsigned char *p) const
{
    free(p);
}

EngineChoice select_engines(uint32_t features, Algo algo, int scrypt_n, ScryptMemory memory)
{
    EngineChoice choice;
    auto line = [&](int prio, std::string text) { choice.lines.push_back({prio, std::move(text)}); };
    char buf[1024];

    if (const char *why = sha256d_selftest_failure(sha256d_list[0])) {
        snprintf(buf, sizeof buf, "hash engine %s failed its self-test (%s)", sha256d_list[0].name, why);
        line(LOG_ERR, buf);
        return choice;
    }
    if (const char *why = scrypt_selftest_failure(scrypt_list[0])) {
        snprintf(buf, sizeof buf, "hash engine %s failed its self-test (%s)", scrypt_list[0].name, why);
        line(LOG_ERR, buf);
        return choice;
    }

    static_assert(sizeof sha256d_list / sizeof sha256d_list[0] <= 16);
    static_assert(sizeof scrypt_list / sizeof scrypt_list[0] <= 16);
    const Sha256dEngine *sha[16];
    const ScryptEngine *scr[16];
    const char *names[16];
    auto passing = [&](const auto &list, auto **out, auto failure_of) {
        size_t n = 0;
        for (const auto &e : list) {
            if ((e.needs & features) != e.needs)
                continue;
            if (&e != &list[0]) {
                if (const char *why = failure_of(e)) {
                    snprintf(buf, sizeof buf, "hash engine %s failed its self-test (%s); not used", e.name, why);
                    line(LOG_WARNING, buf);
                    continue;
                }
            }
            out[n++] = &e;
        }
        return n;
    };
    const size_t n_sha = passing(sha256d_list, sha, sha256d_selftest_failure);
    const size_t n_scr = passing(scrypt_list, scr, scrypt_selftest_failure);

    char sha_report[512], scr_report[512];
    double rates[16];
    {
        std::atomic<bool> stop{false};  // never set: each trial call runs its whole range
        for (size_t i = 0; i < n_sha; i++)
            names[i] = sha[i]->name;
        choice.sha256d = sha[trial_choose(n_sha, [&](size_t i, bool first) { return trial_sha256d(*sha[i], stop, first); },
                                          names, sha_report, sizeof sha_report, rates)];

        // The N in use when scrypt is mined, else the default.
        int N = algo == Algo::scrypt && scrypt_n >= 2 ? scrypt_n : 1024;
        N = N < trial_scrypt_n_max ? N : trial_scrypt_n_max;
        std::optional<ScryptScratch> pads[16];
        for (size_t i = 0; i < n_scr; i++) {
            names[i] = scr[i]->name;
            pads[i] = ScryptScratch::allocate(*scr[i], N);
        }
        // An engine without a scratchpad now rates 0: a miner thread would
        // not get one either.
        choice.scrypt = scr[trial_choose(n_scr,
                                         [&](size_t i, bool first) {
                                             return pads[i] ? trial_scrypt(*scr[i], pads[i]->data(), N, stop, first) : 0.0;
                                         },
                                         names, scr_report, sizeof scr_report, rates)];
    }

    // The miners' scratchpads at the N in use must fit in the memory: the
    // fastest engine with few enough lanes, the reference when none has.
    if (algo == Algo::scrypt && scrypt_n >= 2) {
        const int fit = scrypt_lanes_that_fit(scrypt_n, memory);
        if (choice.scrypt->lanes > fit) {
            const ScryptEngine *fastest_one = choice.scrypt;
            choice.scrypt = scr[fastest(rates, n_scr, [&](size_t i) { return scr[i]->lanes <= fit; })];
            char room[32];
            format_bytes(room, sizeof room, memory.room);
            auto s = [](int n) { return n == 1 ? "" : "s"; };
            snprintf(buf, sizeof buf,
                     "scrypt N = %d with -t %d: room for %d lane%s per thread in %s of free memory; "
                     "hashing with %s (%d lane%s) instead of %s (%d lanes)",
                     scrypt_n, memory.threads, fit, s(fit), room, choice.scrypt->name, choice.scrypt->lanes,
                     s(choice.scrypt->lanes), fastest_one->name, fastest_one->lanes);
            line(LOG_INFO, buf);
        }
    }

    // For -D only (LOG_DEBUG lines).
    line(LOG_DEBUG, std::string("DEBUG: hash engine trial, nonces per second: ") + sha_report);
    line(LOG_DEBUG, std::string("DEBUG: hash engine trial, hashes per second: ") + scr_report);
    snprintf(buf, sizeof buf, "DEBUG: hash engines %s and %s (CPU: %s)", choice.sha256d->name, choice.scrypt->name,
             cpu_features_string(features).c_str());
    line(LOG_DEBUG, buf);
    choice.ok = true;
    return choice;
}

}  // namespace hash
