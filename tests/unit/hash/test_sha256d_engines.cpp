// The faster SHA-256d scanners against the reference scanner and against
// OpenSSL, on the cases where hashing several nonces per step can go
// wrong: several candidates in one step, early-test false positives in
// every lane, real headers whose winning nonce sits in every lane, and a
// restart raised by another thread while a step is in flight.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hash/engines.h"
#include "hash/scanhash.h"
#include "mining/miner.h"
#include "support.h"

namespace {

work_restart_slot test_slots[2];

struct scan_result {
    int ret;
    uint64_t done;
    std::array<uint32_t, 32> data;
};

scan_result run_scan(scanhash_sha256d_fn f, const std::array<uint32_t, 32> &data,
                     const uint32_t *target, uint32_t max_nonce)
{
    scan_result r{0, ~0ull, data};
    r.ret = f(0, r.data.data(), target, max_nonce, &r.done);
    return r;
}

// The supported engines other than the reference.
std::vector<const sha256d_engine *> fast_engines()
{
    size_t n = 0;
    const sha256d_engine *list = sha256d_engines(&n);
    std::vector<const sha256d_engine *> out;
    for (size_t i = 1; i < n; ++i)
        if (list[i].supported())
            out.push_back(&list[i]);
    return out;
}

std::array<uint32_t, 32> random_header(std::mt19937_64 &rng)
{
    std::array<uint32_t, 32> d{};
    for (int i = 0; i < 20; ++i)
        d[i] = uint32_t(rng());
    d[20] = 0x80000000;
    d[31] = 0x00000280;
    return d;
}

// SHA-256d of the 80 header bytes (words 0..19 big-endian) by OpenSSL,
// as the scanner's 8 little-endian words.
std::array<uint32_t, 8> openssl_hash(const std::array<uint32_t, 32> &d)
{
    unsigned char bytes[80], h1[32], h2[32];
    for (int i = 0; i < 20; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[4 * i + b] = uint8_t(d[i] >> (24 - 8 * b));
    SHA256(bytes, sizeof bytes, h1);
    SHA256(h1, sizeof h1, h2);
    std::array<uint32_t, 8> w;
    memcpy(w.data(), h2, 32);  // x86: little-endian words
    return w;
}

class Sha256dEngines : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = work_restart;
        work_restart = test_slots;
        test_slots[0].restart = 0;
        engines_ = fast_engines();
        if (engines_.empty())
            GTEST_SKIP() << "no faster SHA-256d engine runs on this machine";
    }
    void TearDown() override { work_restart = saved_; }

    // Scans [first, last] call after call as a miner does, resuming after
    // each exit, and expects every call to match the reference.
    void expect_same_scans(const std::array<uint32_t, 32> &header, const uint32_t *target,
                           uint32_t first, uint32_t last, const std::string &what)
    {
        for (const sha256d_engine *e : engines_) {
            std::array<uint32_t, 32> d = header, r = header;
            d[19] = r[19] = first;
            for (int call = 0; call < 1000; ++call) {
                scan_result want = run_scan(scanhash_sha256d, r, target, last);
                scan_result got = run_scan(e->scan, d, target, last);
                ASSERT_EQ(got.ret, want.ret) << e->name << ' ' << what << " call " << call;
                ASSERT_EQ(got.done, want.done) << e->name << ' ' << what << " call " << call;
                ASSERT_EQ(got.data, want.data) << e->name << ' ' << what << " call " << call;
                if (want.data[19] == last)
                    break;
                d = got.data;
                r = want.data;
                d[19] = r[19] = want.data[19] + 1;
            }
        }
    }

    work_restart_slot *saved_ = nullptr;
    std::vector<const sha256d_engine *> engines_;
};

TEST_F(Sha256dEngines, RandomHeadersAndTargetsScanLikeTheReference)
{
    std::mt19937_64 &rng = test_rng();
    // Top target words from "every nonce a candidate and a hit" down to
    // "no candidate at all"; the ranges cross lane boundaries anywhere.
    const uint32_t tops[] = {0xFFFFFFFF, 0x7FFFFFFF, 0x0FFFFFFF, 0x00FFFFFF, 0};
    for (int i = 0; i < 60; ++i) {
        const std::array<uint32_t, 32> header = random_header(rng);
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

TEST_F(Sha256dEngines, EarlyTestFalsePositivesInEveryLaneDoNotEndTheScan)
{
    std::mt19937_64 &rng = test_rng();
    std::array<uint32_t, 32> header = random_header(rng);
    // A nonce whose top hash word is small, so that few other nonces get
    // below a target built from it.
    uint32_t fp = uint32_t(rng());
    std::array<uint32_t, 8> h;
    for (;; ++fp) {
        header[19] = fp;
        h = openssl_hash(header);
        if (h[7] < 0x00010000 && h[6] != 0)
            break;
    }
    // Its top word equals the target's, its next word is just above: it
    // passes the early test and fails the full one.
    uint32_t target[8] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                          0xFFFFFFFF, 0xFFFFFFFF, h[6] - 1, h[7]};
    for (uint32_t lane = 0; lane < 16; ++lane) {
        const uint32_t first = fp - lane;
        expect_same_scans(header, target, first, first + 40, "lane " + std::to_string(lane));
        // The false positive alone: nothing found, the whole range counted.
        for (const sha256d_engine *e : engines_) {
            std::array<uint32_t, 32> d = header;
            d[19] = first;
            scan_result got = run_scan(e->scan, d, target, fp);
            scan_result want = run_scan(scanhash_sha256d, d, target, fp);
            EXPECT_EQ(got.ret, want.ret) << e->name;
            EXPECT_EQ(got.done, want.done) << e->name;
            EXPECT_EQ(got.data, want.data) << e->name;
            if (got.ret == 0) {
                EXPECT_EQ(got.done, uint64_t(lane) + 1) << e->name;
                EXPECT_EQ(got.data[19], fp) << e->name;
            }
        }
    }
}

TEST_F(Sha256dEngines, RealHeadersAreFoundAtTheirNonceInEveryLane)
{
    json_t *cases = load_vector_cases("sha256d_headers.json");
    ASSERT_NE(cases, nullptr);
    size_t index;
    json_t *c;
    json_array_foreach(cases, index, c) {
        const char *id = json_string_value(json_object_get(c, "id"));
        std::vector<unsigned char> hdr = from_hex(json_string_value(json_object_get(c, "header_hex")));
        std::vector<unsigned char> tgt = from_hex(json_string_value(json_object_get(c, "target_hex")));
        ASSERT_EQ(hdr.size(), 80u) << id;
        ASSERT_EQ(tgt.size(), 32u) << id;
        if (!json_is_true(json_object_get(c, "meets_target")))
            continue;
        std::array<uint32_t, 32> header{};
        for (int i = 0; i < 20; ++i)
            header[i] = uint32_t(hdr[4 * i]) << 24 | uint32_t(hdr[4 * i + 1]) << 16 |
                        uint32_t(hdr[4 * i + 2]) << 8 | hdr[4 * i + 3];
        header[20] = 0x80000000;
        header[31] = 0x00000280;
        uint32_t target[8];
        for (int i = 0; i < 8; ++i)  // target_hex is most significant first
            target[7 - i] = uint32_t(tgt[4 * i]) << 24 | uint32_t(tgt[4 * i + 1]) << 16 |
                            uint32_t(tgt[4 * i + 2]) << 8 | tgt[4 * i + 3];
        const uint32_t winner = header[19];
        const std::array<uint32_t, 8> oracle = openssl_hash(header);
        for (const sha256d_engine *e : engines_) {
            for (uint32_t lane = 0; lane < 16; ++lane) {
                std::array<uint32_t, 32> d = header;
                d[19] = winner - lane;
                scan_result got = run_scan(e->scan, d, target, winner + 20);
                ASSERT_EQ(got.ret, 1) << e->name << ' ' << id << " lane " << lane;
                EXPECT_EQ(got.data[19], winner) << e->name << ' ' << id;
                EXPECT_EQ(got.done, uint64_t(lane) + 1) << e->name << ' ' << id;
                got.data[19] = header[19];
                EXPECT_EQ(got.data, header) << e->name << ' ' << id << ": other words changed";
            }
        }
        // The oracle agrees that this hash meets the target.
        bool meets = true;
        for (int i = 7; i >= 0; --i)
            if (oracle[i] != target[i]) {
                meets = oracle[i] < target[i];
                break;
            }
        EXPECT_TRUE(meets) << id;
    }
    json_decref(cases);
}

TEST_F(Sha256dEngines, RestartFromAnotherThreadEndsTheScanAtANonceItReports)
{
    std::mt19937_64 &rng = test_rng();
    const std::array<uint32_t, 32> header = random_header(rng);
    const uint32_t target[8] = {};  // no hash meets it
    for (const sha256d_engine *e : engines_) {
        test_slots[0].restart = 0;
        std::array<uint32_t, 32> d = header;
        d[19] = 0;
        // The whole nonce space would take minutes; only the flag ends it.
        std::thread setter([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            test_slots[0].restart.store(1, std::memory_order_relaxed);
        });
        uint64_t done = 0;
        const int ret = e->scan(0, d.data(), target, 0xFFFFFFFF, &done);
        setter.join();
        EXPECT_EQ(ret, 0) << e->name;
        ASSERT_GE(done, 1u) << e->name;
        EXPECT_LT(done, 1ull << 32) << e->name;
        EXPECT_EQ(d[19], uint32_t(done - 1)) << e->name << ": data[19] is not the last nonce counted";
        // Resuming where it stopped, with the flag still set, tries one more.
        uint32_t next[32];
        memcpy(next, d.data(), sizeof next);
        next[19] = d[19] + 1;
        done = 0;
        EXPECT_EQ(e->scan(0, next, target, 0xFFFFFFFF, &done), 0) << e->name;
        EXPECT_EQ(done, 1u) << e->name;
        EXPECT_EQ(next[19], d[19] + 1) << e->name;
    }
    test_slots[0].restart = 0;
}

}  // namespace
