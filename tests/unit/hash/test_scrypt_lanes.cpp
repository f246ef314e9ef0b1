// The multi-lane scrypt engines against OpenSSL's scrypt: every lane's
// hash, and the scanner exits at the places where batching could go wrong
// (bounds inside a batch, several hits in one batch, a restart on entry).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "hash/engine_list.h"
#include "hash/scanhash.h"
#include "hash/scrypt_lanes.h"
#include "mining/miner.h"
#include "support.h"

namespace {

// A table of engines, filtered by what the CPU can run, drives all the cases. Two of them call an
// engine's batch hash directly and compare lanes with OpenSSL or with stored vectors. The last
// calls the scanners and compares them with a one-nonce-at-a-time model built on OpenSSL hashes,
// so that batching must not show in the nonce or the count. That case points the global
// work_restart at its own slot and has to clear it afterwards. With no runnable engine the loops
// have nothing to do and the cases pass.
struct lanes_engine {
    const char *name;
    bool (*supported)();
    scrypt_lanes_fn hash_lanes;
    scanhash_scrypt_fn scan;
    int lanes;
};

// An entry exists only if the build defines the engine's macro, so the table differs between
// builds and code must not rely on an index or a fixed length.
const lanes_engine all_engines[] = {
#ifdef OREHOUND_HAVE_SCRYPT_SSE2
    {"sse2", scrypt_sse2_supported, scrypt_sse2_hash_lanes, scanhash_scrypt_sse2, SCRYPT_SSE2_LANES},
#endif
#ifdef OREHOUND_HAVE_SCRYPT_AVX2
    {"avx2", scrypt_avx2_supported, scrypt_avx2_hash_lanes, scanhash_scrypt_avx2, SCRYPT_AVX2_LANES},
#endif
#ifdef OREHOUND_HAVE_SCRYPT_AVX512
    {"avx512", scrypt_avx512_supported, scrypt_avx512_hash_lanes, scanhash_scrypt_avx512,
     SCRYPT_AVX512_LANES},
#endif
#ifdef OREHOUND_HAVE_SCRYPT_AVX512_X16
    {"avx512-x16", scrypt_avx512_x16_supported, scrypt_avx512_x16_hash_lanes, scanhash_scrypt_avx512_x16,
     SCRYPT_AVX512_X16_LANES},
#endif
};

// Being compiled in does not mean the CPU has the instructions, and running an unsupported engine
// could crash the test program. The pointers refer to the static table and stay valid.
std::vector<const lanes_engine *> runnable_engines()
{
    std::vector<const lanes_engine *> out;
    for (const auto &e : all_engines)
        if (e.supported())
            out.push_back(&e);
    return out;
}

// scrypt(header, header, N, 1, 1, 32) of header words 0..18 and nonce,
// as scanner hash words (little-endian readings of the output).
std::vector<uint32_t> oracle(const uint32_t *data, uint32_t nonce, int N)
{
    // Words are written most significant byte first, so 0x12345678 becomes 12 34 56 78. data[19]
    // is ignored in favour of nonce, which lets callers leave any value there.
    unsigned char hdr[80], out[32];
    for (int i = 0; i < 20; i++) {
        uint32_t w = i == 19 ? nonce : data[i];
        hdr[4 * i] = uint8_t(w >> 24);
        hdr[4 * i + 1] = uint8_t(w >> 16);
        hdr[4 * i + 2] = uint8_t(w >> 8);
        hdr[4 * i + 3] = uint8_t(w);
    }
    // The header is both password and salt. The 64 MiB limit leaves ample room: N = 4096 needs
    // about 512 KiB, and OpenSSL fails the call if the limit is too low.
    EXPECT_EQ(EVP_PBE_scrypt(reinterpret_cast<const char *>(hdr), 80, hdr, 80, uint64_t(N), 1, 1,
                             uint64_t(64) << 20, out, 32),
              1);
    std::vector<uint32_t> h(8);
    for (int i = 0; i < 8; i++)
        h[i] = uint32_t(out[4 * i]) | uint32_t(out[4 * i + 1]) << 8 | uint32_t(out[4 * i + 2]) << 16 |
               uint32_t(out[4 * i + 3]) << 24;
    return h;
}

// Words 20..31 get random values too, although the oracle does not read them, so an engine that
// let them into the hash would disagree.
void random_header(uint32_t *data)
{
    for (int i = 0; i < 32; i++)
        data[i] = uint32_t(test_rng()());
}

// A scratchpad of exactly lanes * N * 128 + 63 bytes starting `skew` bytes
// past a 64-byte boundary, so that overruns show under AddressSanitizer.
struct pad {
    unsigned char *raw, *p;
    pad(int lanes, int N, int skew)
    {
        size_t size = size_t(lanes) * size_t(N) * 128 + 63;
        // aligned_alloc wants a size that is a multiple of the alignment, so the total is rounded
        // up. For 4 lanes, N = 2 and skew 17 that is 1087 + 17 = 1104, rounded to 1152.
        raw = static_cast<unsigned char *>(aligned_alloc(64, (size + skew + 63) / 64 * 64));
        p = raw + skew;
        // The scanner must not depend on the scratchpad's old contents.
        memset(p, 0xa5, size);
    }
    ~pad() { free(raw); }
    // Rounds p up to the next 64-byte boundary, for hash_lanes calls, which are given an aligned
    // pointer here. A skew of 17 would move it by 47 of the 63 spare bytes; a skew of 0 leaves it
    // as it is.
    unsigned char *aligned() const
    {
        return reinterpret_cast<unsigned char *>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t(63));
    }
};

TEST(ScryptLanes, EveryLaneMatchesOpenSSL)
{
    struct batch_case {
        int N;
        uint32_t first;
    };
    // N = 2 runs each mixing loop twice; the last batch wraps past 2^32 - 1.
    const batch_case cases[] = {{2, 0}, {2, 0xfffffffd}, {1024, 12345}, {4096, 0x80000000}};
    for (const lanes_engine *e : runnable_engines()) {
        for (const auto &c : cases) {
            uint32_t data[32];
            random_header(data);
            pad scratch(e->lanes, c.N, 0);
            // Eight words per lane, one lane after the other: lane k starts at word 8 * k.
            std::vector<uint32_t> hash(size_t(e->lanes) * 8);
            e->hash_lanes(data, c.first, hash.data(), scratch.aligned(), uint32_t(c.N));
            for (int k = 0; k < e->lanes; k++) {
                // Lane k hashes nonce first + k modulo 2^32. From 0xfffffffd, lanes 0 to 2 reach
                // 0xffffffff and a lane 3 takes nonce 0.
                std::vector<uint32_t> want = oracle(data, c.first + uint32_t(k), c.N);
                EXPECT_TRUE(std::equal(want.begin(), want.end(), hash.begin() + 8 * k))
                    << e->name << " N=" << c.N << " first=" << c.first << " lane " << k;
            }
        }
    }
}

TEST(ScryptLanes, RealHeadersInEveryLanePosition)
{
    json_t *cases = load_vector_cases("scrypt_headers.json");
    for (const lanes_engine *e : runnable_engines()) {
        size_t i;
        json_t *c;
        int used = 0;
        json_array_foreach(cases, i, c) {
            int N = int(json_integer_value(json_object_get(c, "N")));
            // hash_lanes is given N but neither r nor p, so vectors with other values of those
            // cannot be used; larger N are left out too.
            if (N > 4096 || json_integer_value(json_object_get(c, "r")) != 1 ||
                json_integer_value(json_object_get(c, "p")) != 1)
                continue;
            std::vector<unsigned char> hdr = from_hex(json_string_value(json_object_get(c, "header_hex")));
            std::vector<unsigned char> want = from_hex(json_string_value(json_object_get(c, "scrypt_hex")));
            ASSERT_EQ(hdr.size(), 80u);
            uint32_t data[32] = {};
            for (int w = 0; w < 20; w++)
                data[w] = uint32_t(hdr[4 * w]) << 24 | uint32_t(hdr[4 * w + 1]) << 16 |
                          uint32_t(hdr[4 * w + 2]) << 8 | hdr[4 * w + 3];
            // Put the header's own nonce into a different lane each time.
            int lane = used++ % e->lanes;
            pad scratch(e->lanes, N, 0);
            std::vector<uint32_t> hash(size_t(e->lanes) * 8);
            // Starting the batch lane nonces early puts the header's own nonce in that lane. The
            // subtraction may wrap: nonce 1 in lane 2 starts at 0xffffffff, and the lanes then
            // hold 0xffffffff, 0 and 1.
            e->hash_lanes(data, data[19] - uint32_t(lane), hash.data(), scratch.aligned(), uint32_t(N));
            unsigned char got[32];
            for (int w = 0; w < 8; w++)
                for (int b = 0; b < 4; b++)
                    got[4 * w + b] = uint8_t(hash[8 * lane + w] >> (8 * b));
            EXPECT_EQ(to_hex(got, 32), to_hex(want.data(), 32))
                << e->name << " " << json_string_value(json_object_get(c, "id")) << " lane " << lane;
        }
        // Fails if the filter above dropped all the vectors, which would otherwise pass unnoticed.
        EXPECT_GT(used, 0);
    }
    json_decref(cases);
}

// The scanner's exits, each checked against the reference's answer worked
// out from OpenSSL hashes of the same nonces.
TEST(ScryptLanes, ScannerExitsMatchTheReference)
{
    // The scanners are called with thread number 0 and look for a restart in slot 0. The slot is
    // static, so it outlives the pointer to it.
    static work_restart_slot slot[1];
    work_restart = slot;
    const int N = 2;

    for (const lanes_engine *e : runnable_engines()) {
        const int L = e->lanes;
        uint32_t data[32];
        random_header(data);
        // Clearing the top bit keeps first + 2 * L + 3, the furthest bound used below, from
        // wrapping.
        const uint32_t first = uint32_t(test_rng()()) & 0x7fffffff;
        std::vector<std::vector<uint32_t>> h;
        for (int k = 0; k < 2 * L + 4; k++)
            h.push_back(oracle(data, first + uint32_t(k), N));
        // The lane of the first batch (after lane 0) with the smallest hash.
        int best = 1;
        // Word 7 is the most significant, so comparing from the back orders the hashes as 256-bit
        // numbers. Leaving out lane 0 keeps best at 1 or more, so the bound first + best - 1 is
        // not below first.
        for (int k = 2; k < L; k++)
            if (std::lexicographical_compare(h[k].rbegin(), h[k].rend(), h[best].rbegin(), h[best].rend()))
                best = k;
        size_t lowest = 0;
        for (size_t k = 1; k < h.size(); k++)
            if (std::lexicographical_compare(h[k].rbegin(), h[k].rend(), h[lowest].rbegin(), h[lowest].rend()))
                lowest = k;
        // Subtracts one with a borrow: a zero word turns into 0xffffffff and the loop goes on,
        // while the first nonzero word ends it. The words 0, 5 become 0xffffffff, 4. The vector is
        // passed by value, so the caller's hash stays intact.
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
            bool restart;
        };
        // With L = 4 the bound inside the second batch is first + 6, the third lane of that batch.
        // Where a hash serves as target, an earlier nonce may meet it too; that is fine, as the
        // expected answer is worked out below and not written into the table.
        const scan_case cases[] = {
            {"max below first: one nonce", first + 5, first, none, false},
            {"bound inside the second batch", first, first + uint32_t(L) + 2, none, false},
            {"bound at the end of a batch", first, first + uint32_t(L) - 1, none, false},
            {"no wrap past 2^32-1", 0xfffffffe, 0xffffffff, none, false},
            {"restart on entry", first, first + 100, none, true},
            {"restart on entry, first nonce hits", first, first + 100, all, true},
            {"every nonce hits: the first wins", first, first + 100, all, false},
            {"hit equal to the target", first, first + 100, h[best], false},
            {"one below the best: full test rejects", first, first + uint32_t(L) - 1, lowered(h[best]), false},
            {"only hit lies past the bound", first, first + uint32_t(best) - 1, h[best], false},
            {"hit in the second batch", first, first + 2 * uint32_t(L) + 3, h[L + 2], false},
            {"lowest hash of three batches", first, first + 2 * uint32_t(L) + 3, h[lowest], false},
        };
        for (const auto &c : cases) {
            // The reference's answer: nonces in order, hit wins, then bound, then restart.
            int want_ret = 0;
            uint32_t want_nonce = 0, last = c.max_nonce > c.first ? c.max_nonce : c.first;
            for (uint32_t n = c.first;; n++) {
                // The unsigned difference selects a stored hash when n is in the prepared range.
                // The scan from 0xfffffffe lies far outside it and is hashed on the spot.
                std::vector<uint32_t> hn =
                    n - first < h.size() ? h[n - first] : oracle(data, n, N);
                // A hit is a target not less than the hash, so equality counts.
                bool hit = !std::lexicographical_compare(c.target.rbegin(), c.target.rend(), hn.rbegin(),
                                                         hn.rend());
                if (hit || n == last || c.restart) {
                    want_ret = hit;
                    want_nonce = n;
                    break;
                }
            }
            uint32_t d[32];
            memcpy(d, data, sizeof d);
            d[19] = c.first;
            slot[0].restart.store(c.restart ? 1 : 0);
            // The scanner gets the skewed pointer itself, not aligned(), so it has to find the
            // boundary on its own.
            pad scratch(L, N, 17);
            uint64_t done = 0;
            int ret = e->scan(0, d, scratch.p, c.target.data(), c.max_nonce, &done, N);
            EXPECT_EQ(ret, want_ret) << e->name << ": " << c.what;
            EXPECT_EQ(d[19], want_nonce) << e->name << ": " << c.what;
            // A batch hashes L nonces at once, but the count must stop at the reported nonce: a
            // hit in lane 2 of the first batch gives 3, whatever L is.
            EXPECT_EQ(done, uint64_t(want_nonce - c.first) + 1) << e->name << ": " << c.what;
            // Taking over the nonce makes the comparison cover the other 31 words. The next case
            // is unaffected, as it sets d[19] again and the oracle ignores data[19].
            data[19] = d[19];
            EXPECT_EQ(memcmp(d, data, sizeof d), 0) << e->name << ": " << c.what << ": other words changed";
        }
        slot[0].restart.store(0);
    }
    // Clears the global so that later tests in the same program do not find this slot.
    work_restart = nullptr;
}

}  // namespace
