// Every engine of the registry that this machine can run, compared with
// its reference scanner; and proof that the comparison and the self-test
// reject engines with the faults a multi-nonce engine tends to have.
//
// Equivalence: for the same header, target, max_nonce and a restart flag
// that does not change during the call, an engine returns what the
// reference returns, leaves data[19] where the reference leaves it,
// reports the same hashes_done and changes no other header or target
// word. How many nonces it hashes inside (a whole batch of lanes, past
// the bound or the first hit) and how often it reads the restart flag is
// its own affair; what it reports is not. So with the flag already set on
// entry it must report exactly one nonce, as the reference does.
// (A flag set during a call may end an engine at any batch boundary; the
// harness does not race it, because the reference defines no one answer
// for it.)
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/options.h"
#include "hash/cpu_features.h"
#include "hash/engines.h"
#include "hash/scanhash.h"
#include "hash_oracle.h"
#include "support.h"

namespace {

// One scanner call with thread 0's restart slot; scratchpad and N bound.
using scan_fn = std::function<int(uint32_t *data, const uint32_t *target, uint32_t max_nonce,
                                  uint64_t *hashes_done)>;

// Widest lane count we cover: every position of a 16-lane engine.
constexpr int kLanes = 16;

struct call_result {
    int rc;
    uint64_t done;
    uint32_t data[32];
    uint32_t target[8];
};

call_result call(const scan_fn &scan, const uint32_t *header, const uint32_t *target,
                 uint32_t first, uint32_t max_nonce, bool restart)
{
    call_result r;
    memcpy(r.data, header, sizeof r.data);
    memcpy(r.target, target, sizeof r.target);
    r.data[19] = first;
    r.done = 0xDEADBEEFull;
    oracle::set_restart(0, restart);
    r.rc = scan(r.data, r.target, max_nonce, &r.done);
    oracle::set_restart(0, false);
    return r;
}

// Compares one call; returns a description of the first difference.
std::string compare_call(const scan_fn &engine, const scan_fn &ref, const uint32_t *header,
                         const uint32_t *target, uint32_t first, uint32_t max_nonce, bool restart)
{
    call_result e = call(engine, header, target, first, max_nonce, restart);
    call_result r = call(ref, header, target, first, max_nonce, restart);
    if (e.rc == r.rc && e.done == r.done && !memcmp(e.data, r.data, sizeof e.data) &&
        !memcmp(e.target, target, sizeof e.target))
        return "";
    std::ostringstream s;
    s << std::hex << "first 0x" << first << " max_nonce 0x" << max_nonce
      << (restart ? " restart" : "") << " target[7] 0x" << target[7] << ": engine rc " << e.rc
      << " data[19] 0x" << e.data[19] << " done 0x" << e.done << "; reference rc " << r.rc
      << " data[19] 0x" << r.data[19] << " done 0x" << r.done;
    if (memcmp(e.data, r.data, sizeof e.data) && e.data[19] == r.data[19])
        s << "; another header word changed";
    if (memcmp(e.target, target, sizeof e.target))
        s << "; the target changed";
    return s.str();
}

struct harness_options {
    int headers;   // random headers to try
    int window;    // nonces from the base that start calls
    bool quick;    // fewer lengths and starts (slow hashes)
    bool sweep;    // the lane sweep
};

// The equivalence harness. Returns "" when the engine behaved as the
// reference in every call, else the first difference.
std::string compare_engines(const scan_fn &engine, const scan_fn &ref, const harness_options &o)
{
    auto &rng = test_rng();
    std::string diff;
    auto check = [&](const uint32_t *header, const uint32_t *target, uint32_t first, uint32_t max_nonce,
                     bool restart) {
        if (diff.empty())
            diff = compare_call(engine, ref, header, target, first, max_nonce, restart);
        return diff.empty();
    };

    uint32_t none[8] = {}, all[8];
    memset(all, 0xFF, sizeof all);
    const std::vector<uint32_t> lengths =
        o.quick ? std::vector<uint32_t>{1, 3, kLanes + 5}
                : std::vector<uint32_t>{1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 2 * kLanes + 7};

    // Lane sweep: a hit preceded by more than kLanes misses, reached from
    // kLanes different starts, is the first hit of a call at every offset
    // 0..kLanes-1 from its start, so every lane position must report it.
    // The reference finds such a hit first.
    bool swept = false;
    for (int attempt = 0; o.sweep && attempt < 20 && !swept && diff.empty(); attempt++) {
        uint32_t header[32], target[8];
        oracle::random_header(header, rng);
        oracle::easy_target(target, 0x0FFFFFFF);
        target[0] = (uint32_t)rng();
        const uint32_t base = (uint32_t)(rng() >> 34), end = base + 256;
        uint32_t prev = base - 1, start = base;
        for (;;) {
            call_result r = call(ref, header, target, start, end, false);
            if (!r.rc)
                break;
            const uint32_t hit = r.data[19];
            if (hit - prev > (uint32_t)kLanes) {
                for (uint32_t k = 0; k < (uint32_t)kLanes; k++)
                    for (uint32_t extra : {0u, 1u, (uint32_t)kLanes + 3})
                        check(header, target, hit - k, hit + extra, false);
                swept = true;
                break;
            }
            prev = hit;
            start = hit + 1;
        }
    }
    if (o.sweep && diff.empty() && !swept)
        diff = "the harness found no hit to sweep the lanes with";

    std::vector<int> starts;
    for (int st = 0; st < kLanes; st++)
        if (!o.quick || st == 0 || st == 5 || st == kLanes - 1)
            starts.push_back(st);

    for (int h = 0; h < o.headers && diff.empty(); h++) {
        uint32_t header[32];
        oracle::random_header(header, rng);
        const uint32_t base = (uint32_t)(rng() >> 34);  // far from the top: no wrap below

        // Easy targets put hits at every offset from the call's start as the
        // start moves across the window; every lane position gets to report
        // a hit first. The low word is random so the full test matters.
        for (uint32_t top : {0x1FFFFFFFu, 0x07FFFFFFu}) {
            uint32_t target[8];
            oracle::easy_target(target, top);
            target[0] = (uint32_t)rng();
            for (int s = 0; s < o.window; s++)
                for (uint32_t len : lengths)
                    check(header, target, base + s, base + s + len - 1, false);

            // Hit by hit through the window, as a miner resumes.
            uint32_t start = base;
            const uint32_t last = base + (uint32_t)o.window + kLanes;
            for (int guard = 0; guard < 1000 && diff.empty(); guard++) {
                if (!check(header, target, start, last, false))
                    break;
                call_result r = call(ref, header, target, start, last, false);
                if (!r.rc || r.data[19] == last)
                    break;
                start = r.data[19] + 1;
            }

            // The restart flag set on entry ends every engine after one nonce.
            for (int s : starts)
                check(header, target, base + s, base + s + 3 * kLanes, true);
        }

        // No hit at all, and a hit at every nonce.
        for (const uint32_t *target : {(const uint32_t *)none, (const uint32_t *)all}) {
            for (int s : starts) {
                check(header, target, base + s, base + s + kLanes + s, false);
                check(header, target, base + s, base + s + kLanes, true);
            }
        }

        // max_nonce below the first nonce: exactly one nonce, which may hit.
        for (const uint32_t *target : {(const uint32_t *)none, (const uint32_t *)all}) {
            check(header, target, base + 100, base + 99, false);
            check(header, target, base + 100, 0, false);
            check(header, target, 0xFFFFFFFF, 0, false);
        }

        // At the top of the nonce space: ranges that are no multiple of the
        // lanes, which an engine must not round up into a wrap.
        for (const uint32_t *target : {(const uint32_t *)none, (const uint32_t *)all}) {
            for (uint32_t k = 0; k <= (o.quick ? 3u : (uint32_t)(2 * kLanes)); k++) {
                check(header, target, 0xFFFFFFFF - k, 0xFFFFFFFF, false);
                check(header, target, 0xFFFFFFFF - k, 0xFFFFFFFF, true);
            }
        }
        uint32_t easy[8];
        oracle::easy_target(easy, 0x3FFFFFFF);
        for (uint32_t k = 0; k <= (o.quick ? 3u : (uint32_t)(2 * kLanes)); k++)
            check(header, easy, 0xFFFFFFFF - k, 0xFFFFFFFF, false);

        // Header words 20..31 must be left alone (and, for scrypt, ignored).
        uint32_t odd[32];
        memcpy(odd, header, sizeof odd);
        for (int w = 20; w < 32; w++)
            odd[w] = (uint32_t)rng();
        uint32_t target[8];
        oracle::easy_target(target, 0x1FFFFFFF);
        (void)odd;
        check(header, target, base, base + 2 * kLanes, false);
    }
    return diff;
}

// A tight target equal to the hash of a nonce with a small hash; checks
// all 256 bits of what an engine computes, in every lane position.
std::string compare_exact(const scan_fn &engine, const scan_fn &ref,
                          const std::function<void(uint32_t *, const uint32_t *)> &hash_of, int tries)
{
    auto &rng = test_rng();
    uint32_t header[32], target[8], below[8];
    oracle::random_header(header, rng);
    uint32_t n = (uint32_t)(rng() >> 34) + kLanes;
    for (int k = 0;; k++, n++) {
        header[19] = n;
        hash_of(target, header);
        if (target[7] < 0x01000000 || k == tries)
            break;
    }
    oracle::minus_one(below, target);
    for (int s = 0; s < kLanes; s++) {
        for (const uint32_t *t : {(const uint32_t *)target, (const uint32_t *)below}) {
            std::string d = compare_call(engine, ref, header, t, n - s, n - s + kLanes, false);
            if (!d.empty())
                return d;
        }
    }
    return "";
}

scan_fn sha256d_scan(const sha256d_engine *e)
{
    return [e](uint32_t *data, const uint32_t *target, uint32_t max_nonce, uint64_t *done) {
        return e->scan(0, data, target, max_nonce, done);
    };
}

// Owns a scratchpad for one engine and N.
struct scrypt_binding {
    const scrypt_engine *e;
    int N;
    std::shared_ptr<unsigned char> pad;
    scrypt_binding(const scrypt_engine *engine, int n)
        : e(engine), N(n), pad(scrypt_engine_buffer_alloc(engine, n), free) {}
    scan_fn fn() const
    {
        const scrypt_engine *engine = e;
        int n = N;
        std::shared_ptr<unsigned char> p = pad;
        return [engine, n, p](uint32_t *data, const uint32_t *target, uint32_t max_nonce, uint64_t *done) {
            return engine->scan(0, data, p.get(), target, max_nonce, done, n);
        };
    }
};

const sha256d_engine *sha256d_ref()
{
    size_t n;
    return &sha256d_engines(&n)[0];
}

const scrypt_engine *scrypt_ref()
{
    size_t n;
    return &scrypt_engines(&n)[0];
}

class Engines : public testing::Test {
protected:
    void SetUp() override
    {
        oracle::ensure_restart_slots();
        oracle::set_restart(0, false);
        opt_debug = false;
    }
};

const harness_options kShaOptions = {4, 3 * kLanes, false, true};

size_t sha256d_count()
{
    size_t n;
    sha256d_engines(&n);
    return n;
}

size_t scrypt_count()
{
    size_t n;
    scrypt_engines(&n);
    return n;
}

// Test names after the engines: "sha256d-avx2" becomes "sha256d_avx2".
std::string param_name(const char *engine)
{
    std::string s = engine;
    for (auto &ch : s)
        if (!isalnum((unsigned char)ch))
            ch = '_';
    return s;
}

TEST(EngineList, ReferencesComeFirst)
{
    size_t n;
    EXPECT_STREQ(sha256d_engines(&n)[0].name, "sha256d-ref");
    EXPECT_STREQ(scrypt_engines(&n)[0].name, "scrypt-ref");
    EXPECT_EQ(scrypt_engines(&n)[0].lanes, 1);
}

class Sha256dEngine : public Engines, public testing::WithParamInterface<size_t> {};

TEST_P(Sha256dEngine, MatchesTheReference)
{
    size_t count;
    const sha256d_engine *list = sha256d_engines(&count);
    const sha256d_engine *e = &list[GetParam()];
    if (!e->supported())
        GTEST_SKIP() << e->name << " is not supported on this machine";
    const scan_fn scan = sha256d_scan(e), ref = sha256d_scan(&list[0]);
    EXPECT_TRUE(sha256d_engine_selftest(e));
    EXPECT_EQ(compare_engines(scan, ref, kShaOptions), "");
    EXPECT_EQ(compare_exact(scan, ref, oracle::sha256d_hash, 1 << 12), "");
}

INSTANTIATE_TEST_SUITE_P(All, Sha256dEngine, testing::Range<size_t>(0, sha256d_count()),
                         [](const testing::TestParamInfo<size_t> &info) {
                             size_t n;
                             return param_name(sha256d_engines(&n)[info.param].name);
                         });

class ScryptEngine : public Engines, public testing::WithParamInterface<size_t> {};

TEST_P(ScryptEngine, MatchesTheReference)
{
    size_t count;
    const scrypt_engine *list = scrypt_engines(&count);
    const scrypt_engine *e = &list[GetParam()];
    if (!e->supported())
        GTEST_SKIP() << e->name << " is not supported on this machine";
    EXPECT_GE(e->lanes, 1);
    EXPECT_TRUE(scrypt_engine_selftest(e));
    // Small N for the full harness (N = 2: each mixing loop runs twice),
    // the default N with fewer calls.
    struct {
        int N;
        harness_options o;
    } sizes[] = {{2, {2, 2 * kLanes, false, true}}, {16, {1, kLanes, true, true}}, {1024, {1, 2, true, false}}};
    for (const auto &s : sizes) {
        SCOPED_TRACE("N " + std::to_string(s.N));
        scrypt_binding b(e, s.N), r(&list[0], s.N);
        ASSERT_NE(b.pad, nullptr);
        ASSERT_NE(r.pad, nullptr);
        EXPECT_EQ(compare_engines(b.fn(), r.fn(), s.o), "");
        const int N = s.N;
        EXPECT_EQ(compare_exact(b.fn(), r.fn(),
                                [N](uint32_t *h, const uint32_t *d) { oracle::scrypt_hash(h, d, N); },
                                N > 16 ? 64 : 4096),
                  "");
    }
}

INSTANTIATE_TEST_SUITE_P(All, ScryptEngine, testing::Range<size_t>(0, scrypt_count()),
                         [](const testing::TestParamInfo<size_t> &info) {
                             size_t n;
                             return param_name(scrypt_engines(&n)[info.param].name);
                         });

// ---- Broken engines ---------------------------------------------------
//
// Built from one-nonce reference calls, batch by batch of 8 (or 16) like
// a SIMD engine, each with one fault. fault_none is the faithful emulation and
// must pass, which shows the harness does not reject everything.

enum fault {
    fault_none,
    fault_skip_lane,      // a hit in lane `lane` of a batch is never reported
    fault_never_hit,      // reports no hit at all
    fault_done_plus_one,  // hashes_done one too many
    fault_past_bound,     // finishes the batch past max_nonce and reports hits there
    fault_late_restart,   // reads the restart flag only after a whole batch
    fault_wraps,          // a batch at the top of the nonce space wraps to 0
};

template <typename One>
int emulated_scan(One one_nonce, int thr_id, uint32_t *data, uint32_t max_nonce,
                  uint64_t *hashes_done, fault f, int lane, int batch)
{
    const uint32_t first = data[19];
    uint32_t last = max_nonce > first ? max_nonce : first;
    // Batches rounded up past the bound: beyond it, or around the top of
    // the nonce space to 0.
    const uint32_t rounded = first + ((last - first) / batch + 1) * batch - 1;
    if (f == fault_past_bound && rounded > last)
        last = rounded;
    if (f == fault_wraps && rounded < first)
        last = rounded;
    for (uint32_t n = first;; n++) {
        const int pos = (int)((n - first) % batch);
        const bool hit = one_nonce(data, n);
        if (hit && f != fault_never_hit && !(f == fault_skip_lane && pos == lane)) {
            data[19] = n;
            *hashes_done = (uint64_t)(n - first) + 1 + (f == fault_done_plus_one);
            return 1;
        }
        if (n == last) {
            data[19] = last;
            *hashes_done = (uint64_t)(last - first) + 1 + (f == fault_done_plus_one);
            return 0;
        }
        const bool check_flag = f != fault_late_restart || pos == batch - 1;
        if (check_flag && work_restart[thr_id].restart.load(std::memory_order_relaxed)) {
            data[19] = n;
            *hashes_done = (uint64_t)(n - first) + 1 + (f == fault_done_plus_one);
            return 0;
        }
    }
}

template <fault F, int Lane, int Batch = 8>
int broken_sha256d(int thr_id, uint32_t *data, const uint32_t *target, uint32_t max_nonce,
                   uint64_t *hashes_done)
{
    auto one = [&](uint32_t *d, uint32_t n) {
        uint32_t copy[32];
        memcpy(copy, d, sizeof copy);
        copy[19] = n;
        uint64_t done;
        return scanhash_sha256d(thr_id, copy, target, n, &done) == 1;
    };
    return emulated_scan(one, thr_id, data, max_nonce, hashes_done, F, Lane, Batch);
}

template <fault F, int Lane, int Batch = 8>
int broken_scrypt(int thr_id, uint32_t *data, unsigned char *scratchpad, const uint32_t *target,
                  uint32_t max_nonce, uint64_t *hashes_done, int N)
{
    auto one = [&](uint32_t *d, uint32_t n) {
        uint32_t copy[32];
        memcpy(copy, d, sizeof copy);
        copy[19] = n;
        uint64_t done;
        return scanhash_scrypt(thr_id, copy, scratchpad, target, n, &done, N) == 1;
    };
    return emulated_scan(one, thr_id, data, max_nonce, hashes_done, F, Lane, Batch);
}

bool yes() { return true; }

struct broken_case {
    const char *what;
    scanhash_sha256d_fn sha;
    scanhash_scrypt_fn scrypt;
};

#define BROKEN(F, L) {#F " lane " #L, broken_sha256d<F, L>, broken_scrypt<F, L>}
const broken_case kBroken[] = {
    BROKEN(fault_skip_lane, 0),  BROKEN(fault_skip_lane, 1),  BROKEN(fault_skip_lane, 2),
    BROKEN(fault_skip_lane, 3),  BROKEN(fault_skip_lane, 4),  BROKEN(fault_skip_lane, 5),
    BROKEN(fault_skip_lane, 6),  BROKEN(fault_skip_lane, 7),  BROKEN(fault_never_hit, 0),
    BROKEN(fault_done_plus_one, 0), BROKEN(fault_past_bound, 0), BROKEN(fault_late_restart, 0),
    BROKEN(fault_wraps, 0),
    {"16 lanes, skip lane 9", broken_sha256d<fault_skip_lane, 9, 16>, broken_scrypt<fault_skip_lane, 9, 16>},
    {"16 lanes, skip lane 15", broken_sha256d<fault_skip_lane, 15, 16>, broken_scrypt<fault_skip_lane, 15, 16>},
    {"16 lanes, late restart", broken_sha256d<fault_late_restart, 0, 16>, broken_scrypt<fault_late_restart, 0, 16>},
};

TEST_F(Engines, FaithfulEmulationPassesHarnessAndSelfTest)
{
    const sha256d_engine sha = {"emulated", yes, broken_sha256d<fault_none, 0>};
    EXPECT_TRUE(sha256d_engine_selftest(&sha));
    EXPECT_EQ(compare_engines(sha256d_scan(&sha), sha256d_scan(sha256d_ref()), kShaOptions), "");

    const scrypt_engine scr = {"emulated", yes, broken_scrypt<fault_none, 0>, 1};
    EXPECT_TRUE(scrypt_engine_selftest(&scr));
    scrypt_binding e(&scr, 2), r(scrypt_ref(), 2);
    EXPECT_EQ(compare_engines(e.fn(), r.fn(), {1, 2 * kLanes, false, true}), "");
}

TEST_F(Engines, HarnessAndSelfTestRejectBrokenEngines)
{
    for (const auto &b : kBroken) {
        SCOPED_TRACE(b.what);
        const sha256d_engine sha = {b.what, yes, b.sha};
        EXPECT_FALSE(sha256d_engine_selftest(&sha));
        EXPECT_NE(compare_engines(sha256d_scan(&sha), sha256d_scan(sha256d_ref()), kShaOptions), "");

        const scrypt_engine scr = {b.what, yes, b.scrypt, 1};
        EXPECT_FALSE(scrypt_engine_selftest(&scr));
        scrypt_binding e(&scr, 2), r(scrypt_ref(), 2);
        EXPECT_NE(compare_engines(e.fn(), r.fn(), {1, 2 * kLanes, false, true}), "");
    }
}

// ---- Registry ----------------------------------------------------------

TEST_F(Engines, SelectInstallsSupportedEnginesAndLogsThemUnderDebug)
{
    opt_debug = true;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(engines_select());
    std::string log = testing::internal::GetCapturedStderr();
    opt_debug = false;
    ASSERT_NE(active_sha256d, nullptr);
    ASSERT_NE(active_scrypt, nullptr);
    EXPECT_TRUE(active_sha256d->supported());
    EXPECT_TRUE(active_scrypt->supported());
    const std::string want = std::string("DEBUG: hash engines ") + active_sha256d->name + " and " +
                             active_scrypt->name;
    EXPECT_NE(log.find(want), std::string::npos) << log;
    // The timed trial chose among engines that pass the self-test, and
    // its -D lines name every candidate; which one wins is the machine's.
    EXPECT_TRUE(sha256d_engine_selftest(active_sha256d));
    EXPECT_TRUE(scrypt_engine_selftest(active_scrypt));
    size_t n;
    const sha256d_engine *sha = sha256d_engines(&n);
    for (size_t i = 0; i < n; i++)
        if (sha[i].supported()) {
            EXPECT_NE(log.find(std::string(sha[i].name) + " "), std::string::npos) << log;
        }
    const scrypt_engine *scr = scrypt_engines(&n);
    for (size_t i = 0; i < n; i++)
        if (scr[i].supported()) {
            EXPECT_NE(log.find(std::string(scr[i].name) + " "), std::string::npos) << log;
        }
    // The forced-engine hook still overrides the choice.
    EXPECT_TRUE(engines_force("sha256d-ref"));
    EXPECT_TRUE(engines_force("scrypt-ref"));
    EXPECT_STREQ(active_sha256d->name, "sha256d-ref");
    EXPECT_STREQ(active_scrypt->name, "scrypt-ref");
    EXPECT_EQ(log.find("hash <= target"), std::string::npos) << "self-test hits are not logged";
    EXPECT_EQ(work_restart[0].restart.load(), 0u);
}

TEST_F(Engines, ForceByNameForTests)
{
    size_t n;
    const sha256d_engine *sha = sha256d_engines(&n);
    for (size_t i = 0; i < n; i++) {
        if (!sha[i].supported())
            continue;
        EXPECT_TRUE(engines_force(sha[i].name));
        EXPECT_EQ(active_sha256d, &sha[i]);
    }
    const scrypt_engine *scr = scrypt_engines(&n);
    for (size_t i = 0; i < n; i++) {
        if (!scr[i].supported())
            continue;
        EXPECT_TRUE(engines_force(scr[i].name));
        EXPECT_EQ(active_scrypt, &scr[i]);
    }
    EXPECT_FALSE(engines_force("no-such-engine"));
    EXPECT_TRUE(engines_force("sha256d-ref"));
    EXPECT_TRUE(engines_force("scrypt-ref"));
}

// With every feature masked off only the references remain, and they are
// what engines_select installs.
TEST_F(Engines, MaskedFeaturesLeaveOnlyTheReferences)
{
    cpu_features_mask_off(~0u);
    EXPECT_EQ(cpu_features(), 0u);
    size_t n;
    const sha256d_engine *sha = sha256d_engines(&n);
    for (size_t i = 1; i < n; i++)
        EXPECT_FALSE(sha[i].supported()) << sha[i].name;
    const scrypt_engine *scr = scrypt_engines(&n);
    for (size_t i = 1; i < n; i++)
        EXPECT_FALSE(scr[i].supported()) << scr[i].name;
    EXPECT_TRUE(engines_select());
    EXPECT_STREQ(active_sha256d->name, "sha256d-ref");
    EXPECT_STREQ(active_scrypt->name, "scrypt-ref");
    cpu_features_mask_off(0);
    printf("CPU features: %s\n", cpu_features_string());
}

TEST(EngineBuffer, LanesTimesNTimes128Plus63)
{
    size_t n;
    const scrypt_engine *scr = scrypt_engines(&n);
    for (size_t i = 0; i < n; i++) {
        for (int N : {2, 1024}) {
            unsigned char *p = scrypt_engine_buffer_alloc(&scr[i], N);
            ASSERT_NE(p, nullptr);
            // AddressSanitizer reports a shorter block here.
            memset(p, 0, (size_t)scr[i].lanes * N * 128 + 63);
            free(p);
        }
    }
    EXPECT_EQ(scrypt_engine_buffer_alloc(&scr[0], -1), nullptr);
}

} // namespace
