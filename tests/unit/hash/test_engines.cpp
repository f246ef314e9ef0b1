// Every engine of the registry that this machine can run, in one table:
// its self-test, the comparison with its reference scanner, the cases
// where hashing several nonces per step can go wrong (checked against the
// reference and against OpenSSL), and a stop raised by another thread.
// Then proof that the comparison and the self-test reject engines with the
// faults a multi-nonce engine tends to have, the lane functions of the
// scrypt engines against OpenSSL, and the registry's order and names. (The
// choice of engines, the scratchpads, the lanes that fit and the CPU
// features have test files of their own.)
//
// Equivalence: for the same header, target, max_nonce and a stop flag
// that does not change during the call, an engine returns what the
// reference returns, leaves data[19] where the reference leaves it,
// reports the same hashes_done and changes no other header or target
// word. How many nonces it hashes inside (a whole batch of lanes, past
// the bound or the first hit) and how often it reads the stop flag is its
// own affair; what it reports is not. So with the flag already set on
// entry it must report exactly one nonce, as the reference does. (A flag
// set during a call may end an engine at any batch boundary; the harness
// does not race it, because the reference defines no one answer for it;
// the threaded case checks only that the answer is consistent.)
#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <syslog.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hash/cpu_features.h"
#include "hash/engine_choice.h"
#include "hash/engine_selftest.h"
#include "hash/engines.h"
#include "hash/scan.h"
#include "hash/scrypt_lanes.h"
#include "hash/scrypt_scratch.h"
#include "hash_oracle.h"
#include "support.h"

namespace {

using hash::Algo;

// Widest lane count we cover: every position of a 32-lane engine.
constexpr int kLanes = 32;

// One scanner call; the scratchpad and N are bound in for scrypt.
using scan_fn = std::function<bool(uint32_t *data, const uint32_t *target, uint32_t max_nonce,
                                   const std::atomic<bool> &stop, uint64_t &hashes_done)>;

scan_fn bind(const hash::Sha256dEngine &e)
{
    const hash::Sha256dScanFn f = e.scan;
    return [f](uint32_t *data, const uint32_t *target, uint32_t max_nonce, const std::atomic<bool> &stop,
               uint64_t &done) { return f(hash::Header(data, 32), hash::Target(target, 8), max_nonce, stop, done); };
}

// An engine's scan with a scratchpad of its own for N (null when none
// could be had).
scan_fn bind(const hash::ScryptEngine &e, int N)
{
    auto pad = std::make_shared<std::optional<hash::ScryptScratch>>(hash::ScryptScratch::allocate(e, N));
    if (!*pad)
        return nullptr;
    const hash::ScryptScanFn f = e.scan;
    return [f, pad, N](uint32_t *data, const uint32_t *target, uint32_t max_nonce, const std::atomic<bool> &stop,
                       uint64_t &done) {
        return f(hash::Header(data, 32), hash::Target(target, 8), max_nonce, stop, done, (*pad)->data(), N);
    };
}

struct call_result {
    bool rc;
    uint64_t done;
    uint32_t data[32];
    uint32_t target[8];
};

call_result call(const scan_fn &scan, const uint32_t *header, const uint32_t *target, uint32_t first,
                 uint32_t max_nonce, bool stop_on_entry)
{
    call_result r;
    memcpy(r.data, header, sizeof r.data);
    memcpy(r.target, target, sizeof r.target);
    r.data[19] = first;
    r.done = 0xDEADBEEFull;
    const std::atomic<bool> stop{stop_on_entry};
    r.rc = scan(r.data, r.target, max_nonce, stop, r.done);
    return r;
}

// Compares one call; returns a description of the first difference.
std::string compare_call(const scan_fn &engine, const scan_fn &ref, const uint32_t *header,
                         const uint32_t *target, uint32_t first, uint32_t max_nonce, bool stop)
{
    call_result e = call(engine, header, target, first, max_nonce, stop);
    call_result r = call(ref, header, target, first, max_nonce, stop);
    if (e.rc == r.rc && e.done == r.done && !memcmp(e.data, r.data, sizeof e.data) &&
        !memcmp(e.target, target, sizeof e.target))
        return "";
    std::ostringstream s;
    s << std::hex << "first 0x" << first << " max_nonce 0x" << max_nonce << (stop ? " stop" : "")
      << " target[7] 0x" << target[7] << ": engine rc " << e.rc << " data[19] 0x" << e.data[19] << " done 0x"
      << e.done << "; reference rc " << r.rc << " data[19] 0x" << r.data[19] << " done 0x" << r.done;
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
    bool ignores_padding;  // scrypt: words 20..31 play no part in the hash
};

// The equivalence harness. Returns "" when the engine behaved as the
// reference in every call, else the first difference.
std::string compare_engines(const scan_fn &engine, const scan_fn &ref, const harness_options &o)
{
    auto &rng = test_rng();
    std::string diff;
    auto check = [&](const uint32_t *header, const uint32_t *target, uint32_t first, uint32_t max_nonce,
                     bool stop) {
        if (diff.empty())
            diff = compare_call(engine, ref, header, target, first, max_nonce, stop);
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

            // The stop flag set on entry ends every engine after one nonce.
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

        // Header words 20..31 must be left alone and, for scrypt, play no
        // part: with random words there the scan ends as the reference's
        // on the padded header, and the words are still as they came.
        uint32_t odd[32];
        memcpy(odd, header, sizeof odd);
        for (int w = 20; w < 32; w++)
            odd[w] = (uint32_t)rng();
        uint32_t target[8];
        oracle::easy_target(target, 0x1FFFFFFF);
        check(header, target, base, base + 2 * kLanes, false);
        if (diff.empty()) {
            call_result e = call(engine, odd, target, base, base + 2 * kLanes, false);
            call_result r = call(ref, header, target, base, base + 2 * kLanes, false);
            if (memcmp(e.data + 20, odd + 20, 12 * sizeof(uint32_t)) ||
                memcmp(e.data, odd, 19 * sizeof(uint32_t)))
                diff = "header words other than the nonce changed (random words 20..31)";
            else if (o.ignores_padding && (e.rc != r.rc || e.done != r.done || e.data[19] != r.data[19]))
                diff = "words 20..31 changed the result of a scrypt scan";
        }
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

// ---- The table of engines ---------------------------------------------

struct Subject {
    Algo algo;
    size_t index;  // in its registry
    std::string name;
    uint32_t needs;
    int lanes;
};

std::vector<Subject> all_subjects()
{
    std::vector<Subject> out;
    size_t i = 0;
    for (const auto &e : hash::sha256d_engines())
        out.push_back({Algo::sha256d, i++, e.name, e.needs, 1});
    i = 0;
    for (const auto &e : hash::scrypt_engines())
        out.push_back({Algo::scrypt, i++, e.name, e.needs, e.lanes});
    return out;
}

bool runs_here(uint32_t needs)
{
    return (needs & hash::cpu_features()) == needs;
}

// Test names after the engines: "sha256d-avx2" becomes "sha256d_avx2".
std::string param_name(const std::string &engine)
{
    std::string s = engine;
    for (auto &ch : s)
        if (!isalnum((unsigned char)ch))
            ch = '_';
    return s;
}

// The N the single-N cases of a scrypt engine use: each mixing loop runs
// twice, so the hashes are cheap and the batching is what is tested.
constexpr int kSmallN = 2;

class Engine : public testing::TestWithParam<Subject> {
protected:
    void SetUp() override
    {
        const Subject &s = GetParam();
        if (!runs_here(s.needs))
            GTEST_SKIP() << s.name << " is not supported on this machine";
    }
    bool sha() const { return GetParam().algo == Algo::sha256d; }
    const hash::Sha256dEngine &sha_engine() const { return hash::sha256d_engines()[GetParam().index]; }
    const hash::ScryptEngine &scrypt_engine() const { return hash::scrypt_engines()[GetParam().index]; }
    // The engine and its reference, scrypt with N.
    scan_fn engine(int N = kSmallN) const { return sha() ? bind(sha_engine()) : bind(scrypt_engine(), N); }
    scan_fn reference(int N = kSmallN) const
    {
        return sha() ? bind(hash::sha256d_engines()[0]) : bind(hash::scrypt_engines()[0], N);
    }
    // OpenSSL's scanner hash of header words 0..19.
    std::array<uint32_t, 8> oracle_hash(const uint32_t *data, int N = kSmallN) const
    {
        std::array<uint32_t, 8> h;
        oracle::hash_of(GetParam().algo, h.data(), data, N);
        return h;
    }
    // Scans [first, last] call after call as a miner does, resuming after
    // each exit, and expects every call to match the reference.
    void expect_same_scans(const uint32_t *header, const uint32_t *target, uint32_t first, uint32_t last,
                           const std::string &what)
    {
        const scan_fn e = engine(), ref = reference();
        uint32_t start = first;
        for (int n = 0; n < 1000; ++n) {
            call_result want = call(ref, header, target, start, last, false);
            call_result got = call(e, header, target, start, last, false);
            ASSERT_EQ(got.rc, want.rc) << what << " call " << n;
            ASSERT_EQ(got.done, want.done) << what << " call " << n;
            ASSERT_EQ(memcmp(got.data, want.data, sizeof got.data), 0) << what << " call " << n;
            if (want.data[19] == last)
                break;
            start = want.data[19] + 1;
        }
    }
};

TEST_P(Engine, PassesItsSelfTest)
{
    std::optional<std::string> why = sha() ? hash::selftest(sha_engine()) : hash::selftest(scrypt_engine());
    EXPECT_FALSE(why) << *why;
}

TEST_P(Engine, MatchesTheReference)
{
    if (sha()) {
        EXPECT_EQ(compare_engines(engine(), reference(), {4, 3 * kLanes, false, true, false}), "");
        EXPECT_EQ(compare_exact(engine(), reference(), oracle::sha256d_hash, 1 << 12), "");
        return;
    }
    EXPECT_GE(scrypt_engine().lanes, 1);
    // Small N for the full harness, the default N with fewer calls.
    struct {
        int N;
        harness_options o;
    } sizes[] = {{2, {2, 2 * kLanes, false, true, true}},
                 {16, {1, kLanes, true, true, true}},
                 {1024, {1, 2, true, false, true}}};
    for (const auto &s : sizes) {
        SCOPED_TRACE("N " + std::to_string(s.N));
        const scan_fn e = engine(s.N), r = reference(s.N);
        ASSERT_TRUE(e && r) << "no scratchpad";
        EXPECT_EQ(compare_engines(e, r, s.o), "");
        const int N = s.N;
        EXPECT_EQ(compare_exact(e, r, [N](uint32_t *h, const uint32_t *d) { oracle::scrypt_hash(h, d, N); },
                                N > 16 ? 64 : 4096),
                  "");
    }
}

TEST_P(Engine, RandomHeadersAndTargetsScanLikeTheReference)
{
    std::mt19937_64 &rng = test_rng();
    // Top target words from "every nonce a candidate and a hit" down to
    // "no candidate at all"; the ranges cross lane boundaries anywhere.
    const uint32_t tops[] = {0xFFFFFFFF, 0x7FFFFFFF, 0x0FFFFFFF, 0x00FFFFFF, 0};
    for (int i = 0; i < 60; ++i) {
        uint32_t header[32];
        oracle::random_header(header, rng);
        uint32_t target[8];
        for (uint32_t &t : target)
            t = uint32_t(rng());
        target[7] = tops[i % 5];
        const uint32_t first = i % 6 == 0 ? 0xFFFFFFFF - uint32_t(rng() % 40) : uint32_t(rng());
        const uint32_t span = uint32_t(rng() % 80);
        const uint32_t last = first + span < first ? 0xFFFFFFFF : first + span;
        expect_same_scans(header, target, first, last, "case " + std::to_string(i));
    }
}

TEST_P(Engine, EarlyTestFalsePositivesInEveryLaneDoNotEndTheScan)
{
    std::mt19937_64 &rng = test_rng();
    uint32_t header[32];
    oracle::random_header(header, rng);
    // A nonce whose top hash word is small, so that few other nonces get
    // below a target built from it (scrypt's hashes cost more: less small).
    const uint32_t small = sha() ? 0x00010000 : 0x01000000;
    uint32_t fp = uint32_t(rng());
    std::array<uint32_t, 8> h;
    for (;; ++fp) {
        header[19] = fp;
        h = oracle_hash(header);
        if (h[7] < small && h[6] != 0)
            break;
    }
    // Its top word equals the target's, its next word is just above: it
    // passes the early test and fails the full one.
    const uint32_t target[8] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                0xFFFFFFFF, 0xFFFFFFFF, h[6] - 1,   h[7]};
    const scan_fn e = engine(), ref = reference();
    for (uint32_t lane = 0; lane < uint32_t(kLanes); ++lane) {
        const uint32_t first = fp - lane;
        expect_same_scans(header, target, first, first + 40, "lane " + std::to_string(lane));
        // Up to the false positive: nothing found when no earlier nonce
        // hits, the whole range counted.
        call_result got = call(e, header, target, first, fp, false);
        call_result want = call(ref, header, target, first, fp, false);
        EXPECT_EQ(got.rc, want.rc);
        EXPECT_EQ(got.done, want.done);
        EXPECT_EQ(memcmp(got.data, want.data, sizeof got.data), 0);
        if (!got.rc) {
            EXPECT_EQ(got.done, uint64_t(lane) + 1);
            EXPECT_EQ(got.data[19], fp);
        }
    }
}

// Header words from 80 header bytes, words 20..31 the padding.
void header_from_bytes(uint32_t *header, const std::vector<unsigned char> &hdr)
{
    memset(header, 0, 32 * sizeof(uint32_t));
    for (int i = 0; i < 20; ++i)
        header[i] = uint32_t(hdr[4 * i]) << 24 | uint32_t(hdr[4 * i + 1]) << 16 | uint32_t(hdr[4 * i + 2]) << 8 |
                    hdr[4 * i + 3];
    header[20] = 0x80000000;
    header[31] = 0x00000280;
}

// Real headers: found at their own nonce from every lane position, with
// OpenSSL's judgement of every nonce before it. SHA-256d headers against
// their block's target; scrypt headers (r = p = 1, N up to 4096) against
// a target equal to their published hash.
TEST_P(Engine, RealHeadersAreFoundAtTheirNonceInEveryLane)
{
    json_t *cases = load_vector_cases(sha() ? "sha256d_headers.json" : "scrypt_headers.json");
    ASSERT_NE(cases, nullptr);
    size_t index;
    json_t *c;
    int used = 0;
    json_array_foreach(cases, index, c) {
        const char *id = json_string_value(json_object_get(c, "id"));
        std::vector<unsigned char> hdr = from_hex(json_string_value(json_object_get(c, "header_hex")));
        ASSERT_EQ(hdr.size(), 80u) << id;
        uint32_t header[32], target[8];
        header_from_bytes(header, hdr);
        int N = kSmallN;
        if (sha()) {
            if (!json_is_true(json_object_get(c, "meets_target")))
                continue;
            std::vector<unsigned char> tgt = from_hex(json_string_value(json_object_get(c, "target_hex")));
            ASSERT_EQ(tgt.size(), 32u) << id;
            for (int i = 0; i < 8; ++i)  // target_hex is most significant first
                target[7 - i] = uint32_t(tgt[4 * i]) << 24 | uint32_t(tgt[4 * i + 1]) << 16 |
                                uint32_t(tgt[4 * i + 2]) << 8 | tgt[4 * i + 3];
        } else {
            N = int(json_integer_value(json_object_get(c, "N")));
            if (N > 4096 || json_integer_value(json_object_get(c, "r")) != 1 ||
                json_integer_value(json_object_get(c, "p")) != 1)
                continue;
            std::vector<unsigned char> out = from_hex(json_string_value(json_object_get(c, "scrypt_hex")));
            oracle::le_words(target, out.data());
        }
        used++;
        const uint32_t winner = header[19];
        const std::array<uint32_t, 8> own = oracle_hash(header, N);
        EXPECT_TRUE(oracle::meets(own.data(), target)) << id << ": the oracle disagrees";
        // OpenSSL's first hit from each start (for a real block's tight
        // target, the header's own nonce).
        std::vector<bool> hits(kLanes);
        for (uint32_t lane = 1; lane < uint32_t(kLanes); ++lane) {
            uint32_t d[32];
            memcpy(d, header, sizeof d);
            d[19] = winner - lane;
            hits[lane] = oracle::meets(oracle_hash(d, N).data(), target);
        }
        const scan_fn e = sha() ? engine() : engine(N);
        ASSERT_TRUE(e);
        for (uint32_t lane = 0; lane < uint32_t(kLanes); ++lane) {
            uint32_t want = winner;
            for (uint32_t k = lane; k >= 1; --k)
                if (hits[k]) {
                    want = winner - k;
                    break;
                }
            call_result got = call(e, header, target, winner - lane, winner + 20, false);
            ASSERT_TRUE(got.rc) << id << " lane " << lane;
            EXPECT_EQ(got.data[19], want) << id;
            EXPECT_EQ(got.done, uint64_t(want - (winner - lane)) + 1) << id;
            got.data[19] = header[19];
            EXPECT_EQ(memcmp(got.data, header, sizeof header), 0) << id << " lane " << lane << ": other words changed";
        }
    }
    EXPECT_GT(used, 0);
    json_decref(cases);
}

// The scanner's exits, each checked against the reference's answer worked
// out from OpenSSL hashes of the same nonces. The scrypt scratchpad sits
// 17 bytes past an allocation's start with exactly 63 bytes of slack.
TEST_P(Engine, ExitsMatchTheAnswerWorkedOutFromOpenSsl)
{
    const int N = kSmallN;
    const int L = std::max(GetParam().lanes, 4);
    uint32_t data[32];
    oracle::random_header(data, test_rng());
    const uint32_t first = uint32_t(test_rng()()) & 0x7fffffff;
    std::vector<std::vector<uint32_t>> h;
    auto hash_at = [&](uint32_t n) {
        uint32_t d[32];
        memcpy(d, data, sizeof d);
        d[19] = n;
        std::array<uint32_t, 8> a = oracle_hash(d, N);
        return std::vector<uint32_t>(a.begin(), a.end());
    };
    for (int k = 0; k < 2 * L + 4; k++)
        h.push_back(hash_at(first + uint32_t(k)));
    auto less = [](const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
        return std::lexicographical_compare(a.rbegin(), a.rend(), b.rbegin(), b.rend());
    };
    // The lane of the first batch (after lane 0) with the smallest hash.
    int best = 1;
    for (int k = 2; k < L; k++)
        if (less(h[k], h[best]))
            best = k;
    size_t lowest = 0;
    for (size_t k = 1; k < h.size(); k++)
        if (less(h[k], h[lowest]))
            lowest = k;
    auto lowered = [](std::vector<uint32_t> t) {
        for (auto &w : t)
            if (w-- != 0)
                break;
        return t;
    };
    const std::vector<uint32_t> none(8, 0), all(8, 0xffffffff);

    struct scan_case {
        std::string what;
        uint32_t first, max_nonce;
        std::vector<uint32_t> target;
        bool stop;
    };
    const scan_case cases[] = {
        {"max below first: one nonce", first + 5, first, none, false},
        {"bound inside the second batch", first, first + uint32_t(L) + 2, none, false},
        {"bound at the end of a batch", first, first + uint32_t(L) - 1, none, false},
        {"no wrap past 2^32-1", 0xfffffffe, 0xffffffff, none, false},
        {"stop on entry", first, first + 100, none, true},
        {"stop on entry, first nonce hits", first, first + 100, all, true},
        {"every nonce hits: the first wins", first, first + 100, all, false},
        {"hit equal to the target", first, first + 100, h[best], false},
        {"one below the best: full test rejects", first, first + uint32_t(L) - 1, lowered(h[best]), false},
        {"only hit lies past the bound", first, first + uint32_t(best) - 1, h[best], false},
        {"hit in the second batch", first, first + 2 * uint32_t(L) + 3, h[L + 2], false},
        {"lowest hash of three batches", first, first + 2 * uint32_t(L) + 3, h[lowest], false},
    };
    const size_t pad_size = sha() ? 0 : size_t(GetParam().lanes) * N * 128 + 63;
    std::vector<unsigned char> raw(pad_size + 17 + 64);
    unsigned char *pad = raw.data() + 17;
    for (const auto &c : cases) {
        // The reference's answer: nonces in order, hit wins, then bound, then stop.
        bool want_ret = false;
        uint32_t want_nonce = 0, last = c.max_nonce > c.first ? c.max_nonce : c.first;
        for (uint32_t n = c.first;; n++) {
            std::vector<uint32_t> hn = n - first < h.size() ? h[n - first] : hash_at(n);
            const bool hit = !less(c.target, hn);
            if (hit || n == last || c.stop) {
                want_ret = hit;
                want_nonce = n;
                break;
            }
        }
        uint32_t d[32];
        memcpy(d, data, sizeof d);
        d[19] = c.first;
        memset(raw.data(), 0xa5, raw.size());  // the scan must not depend on old contents
        const std::atomic<bool> stop{c.stop};
        uint64_t done = 0;
        const bool ret = sha() ? sha_engine().scan(hash::Header(d), hash::Target(c.target.data(), 8), c.max_nonce,
                                                   stop, done)
                               : scrypt_engine().scan(hash::Header(d), hash::Target(c.target.data(), 8),
                                                      c.max_nonce, stop, done, pad, N);
        EXPECT_EQ(ret, want_ret) << c.what;
        EXPECT_EQ(d[19], want_nonce) << c.what;
        EXPECT_EQ(done, uint64_t(want_nonce - c.first) + 1) << c.what;
        data[19] = d[19];
        EXPECT_EQ(memcmp(d, data, sizeof d), 0) << c.what << ": other words changed";
    }
}

TEST_P(Engine, StopFromAnotherThreadEndsTheScanAtANonceItReports)
{
    uint32_t header[32];
    oracle::random_header(header, test_rng());
    const uint32_t target[8] = {};  // no hash meets it
    const scan_fn e = engine();
    std::atomic<bool> stop{false};
    uint32_t d[32];
    memcpy(d, header, sizeof d);
    d[19] = 0;
    // The whole nonce space would take minutes; only the flag ends it.
    std::thread setter([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop.store(true, std::memory_order_relaxed);
    });
    uint64_t done = 0;
    const bool ret = e(d, target, 0xFFFFFFFF, stop, done);
    setter.join();
    EXPECT_FALSE(ret);
    ASSERT_GE(done, 1u);
    EXPECT_LT(done, 1ull << 32);
    EXPECT_EQ(d[19], uint32_t(done - 1)) << "data[19] is not the last nonce counted";
    // Resuming where it stopped, with the flag still set, tries one more.
    uint32_t next[32];
    memcpy(next, d, sizeof next);
    next[19] = d[19] + 1;
    done = 0;
    EXPECT_FALSE(e(next, target, 0xFFFFFFFF, stop, done));
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(next[19], d[19] + 1);
}

INSTANTIATE_TEST_SUITE_P(All, Engine, testing::ValuesIn(all_subjects()),
                         [](const testing::TestParamInfo<Subject> &info) { return param_name(info.param.name); });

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
    fault_late_stop,      // reads the stop flag only after a whole batch
    fault_wraps,          // a batch at the top of the nonce space wraps to 0
};

template <typename One>
bool emulated_scan(One one_nonce, uint32_t *data, uint32_t max_nonce, const std::atomic<bool> &stop,
                   uint64_t &hashes_done, fault f, int lane, int batch)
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
            hashes_done = (uint64_t)(n - first) + 1 + (f == fault_done_plus_one);
            return true;
        }
        if (n == last) {
            data[19] = last;
            hashes_done = (uint64_t)(last - first) + 1 + (f == fault_done_plus_one);
            return false;
        }
        const bool check_flag = f != fault_late_stop || pos == batch - 1;
        if (check_flag && stop.load(std::memory_order_relaxed)) {
            data[19] = n;
            hashes_done = (uint64_t)(n - first) + 1 + (f == fault_done_plus_one);
            return false;
        }
    }
}

template <fault F, int Lane, int Batch = 8>
bool broken_sha256d(hash::Header data, hash::Target target, uint32_t max_nonce, const std::atomic<bool> &stop,
                    uint64_t &hashes_done)
{
    auto one = [&](uint32_t *d, uint32_t n) {
        uint32_t copy[32];
        memcpy(copy, d, sizeof copy);
        copy[19] = n;
        uint64_t done;
        const std::atomic<bool> no_stop{false};
        return hash::scan_sha256d_ref(hash::Header(copy), target, n, no_stop, done);
    };
    return emulated_scan(one, data.data(), max_nonce, stop, hashes_done, F, Lane, Batch);
}

template <fault F, int Lane, int Batch = 8>
bool broken_scrypt(hash::Header data, hash::Target target, uint32_t max_nonce, const std::atomic<bool> &stop,
                   uint64_t &hashes_done, unsigned char *scratch, int N)
{
    auto one = [&](uint32_t *d, uint32_t n) {
        uint32_t copy[32];
        memcpy(copy, d, sizeof copy);
        copy[19] = n;
        uint64_t done;
        const std::atomic<bool> no_stop{false};
        return hash::scan_scrypt_ref(hash::Header(copy), target, n, no_stop, done, scratch, N);
    };
    return emulated_scan(one, data.data(), max_nonce, stop, hashes_done, F, Lane, Batch);
}

struct broken_case {
    const char *what;
    hash::Sha256dScanFn sha;
    hash::ScryptScanFn scrypt;
};

#define BROKEN(F, L) {#F " lane " #L, broken_sha256d<F, L>, broken_scrypt<F, L>}
const broken_case kBroken[] = {
    BROKEN(fault_skip_lane, 0),  BROKEN(fault_skip_lane, 1),  BROKEN(fault_skip_lane, 2),
    BROKEN(fault_skip_lane, 3),  BROKEN(fault_skip_lane, 4),  BROKEN(fault_skip_lane, 5),
    BROKEN(fault_skip_lane, 6),  BROKEN(fault_skip_lane, 7),  BROKEN(fault_never_hit, 0),
    BROKEN(fault_done_plus_one, 0), BROKEN(fault_past_bound, 0), BROKEN(fault_late_stop, 0),
    BROKEN(fault_wraps, 0),
    {"16 lanes, skip lane 9", broken_sha256d<fault_skip_lane, 9, 16>, broken_scrypt<fault_skip_lane, 9, 16>},
    {"16 lanes, skip lane 15", broken_sha256d<fault_skip_lane, 15, 16>, broken_scrypt<fault_skip_lane, 15, 16>},
    {"16 lanes, late stop", broken_sha256d<fault_late_stop, 0, 16>, broken_scrypt<fault_late_stop, 0, 16>},
    {"32 lanes, skip lane 21", broken_sha256d<fault_skip_lane, 21, 32>, broken_scrypt<fault_skip_lane, 21, 32>},
    {"32 lanes, skip lane 31", broken_sha256d<fault_skip_lane, 31, 32>, broken_scrypt<fault_skip_lane, 31, 32>},
};

const harness_options kShaOptions = {4, 3 * kLanes, false, true, false};
const harness_options kScryptOptions = {1, 2 * kLanes, false, true, true};

TEST(BrokenEngines, FaithfulEmulationPassesHarnessAndSelfTest)
{
    const hash::Sha256dEngine sha = {"emulated", 0, broken_sha256d<fault_none, 0>};
    EXPECT_FALSE(hash::selftest(sha));
    EXPECT_EQ(compare_engines(bind(sha), bind(hash::sha256d_engines()[0]), kShaOptions), "");

    const hash::ScryptEngine scr = {"emulated", 0, broken_scrypt<fault_none, 0>, 1};
    EXPECT_FALSE(hash::selftest(scr));
    EXPECT_EQ(compare_engines(bind(scr, 2), bind(hash::scrypt_engines()[0], 2), kScryptOptions), "");
}

TEST(BrokenEngines, HarnessAndSelfTestRejectThem)
{
    for (const auto &b : kBroken) {
        SCOPED_TRACE(b.what);
        const hash::Sha256dEngine sha = {b.what, 0, b.sha};
        EXPECT_TRUE(hash::selftest(sha));
        EXPECT_NE(compare_engines(bind(sha), bind(hash::sha256d_engines()[0]), kShaOptions), "");

        const hash::ScryptEngine scr = {b.what, 0, b.scrypt, 1};
        EXPECT_TRUE(hash::selftest(scr));
        EXPECT_NE(compare_engines(bind(scr, 2), bind(hash::scrypt_engines()[0], 2), kScryptOptions), "");
    }
}

// ---- The scrypt engines' lane functions --------------------------------

struct lanes_fn {
    const char *engine;  // registry name
    hash::scrypt_lanes_fn hash_lanes;
};

const lanes_fn kLaneFunctions[] = {
#ifdef OREHOUND_HAVE_SCRYPT_SSE2
    {"scrypt-sse2", hash::scrypt_sse2_hash_lanes},
#endif
#ifdef OREHOUND_HAVE_SCRYPT_AVX2
    {"scrypt-avx2", hash::scrypt_avx2_hash_lanes},
#endif
#ifdef OREHOUND_HAVE_SCRYPT_AVX512
    {"scrypt-avx512", hash::scrypt_avx512_hash_lanes},
#endif
#ifdef OREHOUND_HAVE_SCRYPT_AVX512_X16
    {"scrypt-avx512-x16", hash::scrypt_avx512_x16_hash_lanes},
#endif
};

// The lane functions this machine runs, with their engines.
std::vector<std::pair<const lanes_fn *, const hash::ScryptEngine *>> runnable_lanes()
{
    std::vector<std::pair<const lanes_fn *, const hash::ScryptEngine *>> out;
    for (const auto &f : kLaneFunctions) {
        const hash::ScryptEngine *e = hash::find_scrypt_engine(f.engine);
        EXPECT_NE(e, nullptr) << f.engine;
        if (e && runs_here(e->needs))
            out.push_back({&f, e});
    }
    return out;
}

// scrypt of header words 0..18 and nonce by OpenSSL.
std::vector<uint32_t> scrypt_oracle(const uint32_t *data, uint32_t nonce, int N)
{
    uint32_t d[32];
    memcpy(d, data, sizeof d);
    d[19] = nonce;
    std::vector<uint32_t> h(8);
    oracle::scrypt_hash(h.data(), d, N);
    return h;
}

TEST(ScryptLanes, EveryLaneMatchesOpenSsl)
{
    struct batch_case {
        int N;
        uint32_t first;
    };
    // N = 2 runs each mixing loop twice; the last batch wraps past 2^32 - 1.
    const batch_case cases[] = {{2, 0}, {2, 0xfffffffd}, {1024, 12345}, {4096, 0x80000000}};
    for (const auto &[f, e] : runnable_lanes()) {
        for (const auto &c : cases) {
            uint32_t data[32];
            for (auto &w : data)
                w = uint32_t(test_rng()());
            std::optional<hash::ScryptScratch> pad = hash::ScryptScratch::allocate(*e, c.N);
            ASSERT_TRUE(pad);
            memset(pad->data(), 0xa5, pad->size());  // old contents must not matter
            std::vector<uint32_t> hash(size_t(e->lanes) * 8);
            f->hash_lanes(data, c.first, hash.data(), pad->data(), uint32_t(c.N));
            for (int k = 0; k < e->lanes; k++) {
                std::vector<uint32_t> want = scrypt_oracle(data, c.first + uint32_t(k), c.N);
                EXPECT_TRUE(std::equal(want.begin(), want.end(), hash.begin() + 8 * k))
                    << e->name << " N=" << c.N << " first=" << c.first << " lane " << k;
            }
        }
    }
}

TEST(ScryptLanes, RealHeadersInEveryLanePosition)
{
    json_t *cases = load_vector_cases("scrypt_headers.json");
    for (const auto &[f, e] : runnable_lanes()) {
        size_t i;
        json_t *c;
        int used = 0;
        json_array_foreach(cases, i, c) {
            int N = int(json_integer_value(json_object_get(c, "N")));
            if (N > 4096 || json_integer_value(json_object_get(c, "r")) != 1 ||
                json_integer_value(json_object_get(c, "p")) != 1)
                continue;
            std::vector<unsigned char> hdr = from_hex(json_string_value(json_object_get(c, "header_hex")));
            std::vector<unsigned char> want = from_hex(json_string_value(json_object_get(c, "scrypt_hex")));
            ASSERT_EQ(hdr.size(), 80u);
            uint32_t data[32];
            header_from_bytes(data, hdr);
            // Put the header's own nonce into a different lane each time.
            int lane = used++ % e->lanes;
            std::optional<hash::ScryptScratch> pad = hash::ScryptScratch::allocate(*e, N);
            ASSERT_TRUE(pad);
            std::vector<uint32_t> hash(size_t(e->lanes) * 8);
            f->hash_lanes(data, data[19] - uint32_t(lane), hash.data(), pad->data(), uint32_t(N));
            unsigned char got[32];
            for (int w = 0; w < 8; w++)
                for (int b = 0; b < 4; b++)
                    got[4 * w + b] = uint8_t(hash[8 * lane + w] >> (8 * b));
            EXPECT_EQ(to_hex(got, 32), to_hex(want.data(), 32))
                << e->name << " " << json_string_value(json_object_get(c, "id")) << " lane " << lane;
        }
        EXPECT_GT(used, 0);
    }
    json_decref(cases);
}

// ---- The registry ------------------------------------------------------

TEST(EngineList, ReferencesComeFirstAndNamesFindTheirEngines)
{
    ASSERT_FALSE(hash::sha256d_engines().empty());
    ASSERT_FALSE(hash::scrypt_engines().empty());
    EXPECT_STREQ(hash::sha256d_engines()[0].name, "sha256d-ref");
    EXPECT_STREQ(hash::scrypt_engines()[0].name, "scrypt-ref");
    EXPECT_EQ(hash::sha256d_engines()[0].needs, 0u);
    EXPECT_EQ(hash::scrypt_engines()[0].needs, 0u);
    EXPECT_EQ(hash::scrypt_engines()[0].lanes, 1);
    for (const auto &e : hash::sha256d_engines()) {
        EXPECT_EQ(hash::find_sha256d_engine(e.name), &e);
        EXPECT_EQ(hash::find_scrypt_engine(e.name), nullptr);
    }
    for (const auto &e : hash::scrypt_engines()) {
        EXPECT_EQ(hash::find_scrypt_engine(e.name), &e);
        EXPECT_EQ(hash::find_sha256d_engine(e.name), nullptr);
    }
    EXPECT_EQ(hash::find_sha256d_engine("no-such-engine"), nullptr);
    EXPECT_EQ(hash::find_scrypt_engine("no-such-engine"), nullptr);
}

}  // namespace
