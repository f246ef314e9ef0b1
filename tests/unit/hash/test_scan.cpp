// The reference SHA-256d and scrypt scanners: their exits and counts, and
// every hash they judge, against OpenSSL and the published vectors.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hash/engines.h"
#include "hash/scan.h"
#include "hash/scan_internal.h"
#include "hash/scrypt_scratch.h"
#include "hash/sha256.h"
#include "hash/target.h"
#include "hash_oracle.h"
#include "support.h"

namespace {

// Each scan test writes a start nonce into word 19 of a 32-word header, runs a reference scan, and
// packs the result, the word 19 left behind and the hash count into one struct to compare with
// independently worked values. The scrypt fixture derives from the SHA-256d one, so both share the
// stop flag and calling pattern, but scrypt also needs a scratchpad sized for its N first.
// Expected hits come from the oracle helpers or JSON vectors. Later cases bypass the scan and
// drive the per-nonce SHA-256d step and the Salsa20/8 core directly.
struct scan_result {
    int rc;
    uint32_t nonce;  // data[19] afterwards
    uint64_t done;
};

// GoogleTest builds a fresh fixture object for every test, so a stop flag left set in one test
// cannot end a scan in another.
class ScanhashSha256d : public testing::Test {
protected:
    // The scanner's stop flag; a case sets it before a call.
    std::atomic<bool> stop{false};

    // Overwrites data[19] with first and leaves it at the nonce the scan ended on; a caller that
    // needs the old word must save it. max_nonce is inclusive.
    scan_result run_sha256d(uint32_t *data, const uint32_t *target, uint32_t first, uint32_t max_nonce)
    {
        data[19] = first;
        // A count that no case expects, so a scan that returned without writing done would fail
        // the count checks.
        uint64_t done = 12345;
        bool rc = hash::scan_sha256d_ref(hash::Header(data, 32), hash::Target(target, 8), max_nonce, stop, done);
        return {rc ? 1 : 0, data[19], done};
    }
};

// Scanning a range hit by hit, as a miner does, finds exactly the nonces
// OpenSSL says meet the target, with the right counts, and changes no
// other word of the header or target.
TEST_F(ScanhashSha256d, FindsEveryHitOfARangeInOrder)
{
    auto &rng = test_rng();
    // The top word sets the hit rate: about one nonce in 4 for 0x3FFFFFFF, one in 16 for
    // 0x0FFFFFFF, and nearly all for 0xFFFFFFFF, where the restarts follow each other without a
    // gap.
    for (uint32_t top : {0x3FFFFFFFu, 0x0FFFFFFFu, 0xFFFFFFFFu}) {
        uint32_t data[32], target[8];
        oracle::random_header(data, rng);
        oracle::easy_target(target, top);
        target[0] = (uint32_t)rng();  // the full test reads every word
        uint32_t saved[32], saved_target[8];
        memcpy(saved, data, sizeof data);
        memcpy(saved_target, target, sizeof target);
        // Both ends are included, so this is 201 nonces. The sum wraps when first is 0xFFFFFF38 or
        // more, and that round is skipped, because a scan whose bound lies below its start tries
        // just one nonce.
        const uint32_t first = (uint32_t)rng(), last = first + 200;
        if (last < first)
            continue;

        std::vector<uint32_t> want;
        // The end test sits at the bottom because last may be 0xFFFFFFFF; a condition n <= last
        // would then hold for every uint32_t and the loop would not end.
        for (uint32_t n = first;; n++) {
            data[19] = n;
            uint32_t h[8];
            oracle::sha256d_hash(h, data);
            if (oracle::meets(h, target))
                want.push_back(n);
            if (n == last)
                break;
        }

        std::vector<uint32_t> got;
        uint32_t start = first;
        for (;;) {
            // Each call resumes one past the previous hit, so a nonce skipped or reported twice
            // shows up as a difference between got and want.
            scan_result r = run_sha256d(data, target, start, last);
            if (r.rc == 1) {
                // The hit itself is counted: a scan from 1000 that hits at 1004 has done 5 hashes.
                EXPECT_EQ(r.done, (uint64_t)(r.nonce - start) + 1);
                got.push_back(r.nonce);
                uint32_t h[8];
                // Word 19 still holds the reported nonce here, so the oracle hashes the header
                // just as the scan left it.
                oracle::sha256d_hash(h, data);
                EXPECT_TRUE(oracle::meets(h, target)) << "reported nonce " << r.nonce;
                // A hit on the last nonce must end the loop here. Going on would start at last +
                // 1, and the scan would still hash that nonce although it lies outside the range.
                if (r.nonce == last)
                    break;
                start = r.nonce + 1;
            } else {
                EXPECT_EQ(r.nonce, last);
                EXPECT_EQ(r.done, (uint64_t)(last - start) + 1);
                break;
            }
        }
        EXPECT_EQ(got, want) << "top word " << std::hex << top;
        // Word 19 is the one word a scan may change, so it is put back before the whole header is
        // compared.
        data[19] = saved[19];
        EXPECT_EQ(memcmp(data, saved, sizeof data), 0);
        EXPECT_EQ(memcmp(target, saved_target, sizeof target), 0);
    }
}

TEST_F(ScanhashSha256d, ExitsAndCounts)
{
    auto &rng = test_rng();
    // An all-zero target is met only by an all-zero hash, so none stands for a scan without a hit.
    uint32_t data[32], none[8] = {}, all[8];
    oracle::random_header(data, rng);
    oracle::easy_target(all, 0xFFFFFFFF);
    all[0] = 0xFFFFFFFF;
    // The wanted values are in the order rc, final nonce, count, and the count is final nonce -
    // first + 1: 1000 to 1099 gives 100, and 0xFFFFFFF0 to 0xFFFFFFFF gives 16. The rows fix the
    // order of the checks too: one nonce is hashed before the bound or the stop flag can end the
    // scan, and a hit is reported ahead of both.
    struct {
        const char *what;
        const uint32_t *target;
        uint32_t first, max_nonce;
        bool stop;
        scan_result want;
    } cases[] = {
        {"bound", none, 1000, 1099, false, {0, 1099, 100}},
        {"one-nonce range", none, 77, 77, false, {0, 77, 1}},
        {"max_nonce below the first nonce", none, 5000, 4000, false, {0, 5000, 1}},
        {"max_nonce 0", none, 5000, 0, false, {0, 5000, 1}},
        {"first nonce 0xFFFFFFFF never wraps", none, 0xFFFFFFFF, 0xFFFFFFFF, false, {0, 0xFFFFFFFF, 1}},
        {"up to 0xFFFFFFFF", none, 0xFFFFFFF0, 0xFFFFFFFF, false, {0, 0xFFFFFFFF, 16}},
        {"stop set on entry", none, 300, 100000, true, {0, 300, 1}},
        {"a hit at the first nonce beats stop", all, 300, 100000, true, {1, 300, 1}},
        {"a hit at the first nonce with max_nonce below it", all, 300, 1, false, {1, 300, 1}},
        {"hit at 0xFFFFFFFF", all, 0xFFFFFFFF, 0xFFFFFFFF, false, {1, 0xFFFFFFFF, 1}},
    };
    for (const auto &c : cases) {
        stop = c.stop;
        scan_result r = run_sha256d(data, c.target, c.first, c.max_nonce);
        stop = false;
        EXPECT_EQ(r.rc, c.want.rc) << c.what;
        EXPECT_EQ(r.nonce, c.want.nonce) << c.what;
        EXPECT_EQ(r.done, c.want.done) << c.what;
    }
}

// A target equal to a nonce's hash is met; one less passes the top-word
// test but fails the full test and the scan goes on to the bound; the
// -D report of that hash calls it a false positive.
TEST_F(ScanhashSha256d, EqualTopWordGoesToTheFullTest)
{
    auto &rng = test_rng();
    uint32_t data[32], target[8], below[8];
    oracle::random_header(data, rng);
    // A nonce with a small hash, so that few others meet a target equal
    // to it; which do is asked of OpenSSL.
    uint32_t n = (uint32_t)(rng() >> 33) | 0x100;
    for (;; n++) {
        data[19] = n;
        oracle::sha256d_hash(target, data);
        // About one hash in 4096 has a top word under 0x00100000, so the search is short.
        if (target[7] < 0x00100000)
            break;
    }
    oracle::minus_one(below, target);
    // The top words would differ only if the seven lower words were all zero and the borrow
    // reached word 7. They have to be equal, or the tighter target would be refused on the top
    // word and never reach the full comparison.
    ASSERT_EQ(below[7], target[7]);
    // Returns to + 1 when no nonce in the range meets t. It leaves data[19] changed, which does no
    // harm to the scans that follow because run_sha256d sets that word itself.
    auto first_hit = [&](const uint32_t *t, uint32_t from, uint32_t to) {
        for (uint32_t k = from; k <= to; k++) {
            uint32_t h[8];
            data[19] = k;
            oracle::sha256d_hash(h, data);
            if (oracle::meets(h, t))
                return k;
        }
        return to + 1;
    };

    scan_result r = run_sha256d(data, target, n, n);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.nonce, n);

    // An earlier neighbour may meet the target by chance, so the expected nonce is looked up and
    // not taken to be n. It cannot be later than n, since n meets its own hash. When it is n, the
    // count is 17.
    const uint32_t want = first_hit(target, n - 16, n + 5);
    ASSERT_LE(want, n);
    r = run_sha256d(data, target, n - 16, n + 5);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.nonce, want);
    EXPECT_EQ(r.done, (uint64_t)(want - (n - 16)) + 1);

    // The result n + 4 means that none of the four nonces n to n + 3 meets the tighter target;
    // otherwise the scan would rightly stop early and the bound could not be checked.
    if (first_hit(below, n, n + 3) != n + 4)
        GTEST_SKIP() << "a neighbour meets the tight target too";
    r = run_sha256d(data, below, n, n + 3);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.nonce, n + 3);
    EXPECT_EQ(r.done, 4u);
    // The scan stopped at n + 3, so the nonce must be put back before this header is hashed again.
    data[19] = n;
    uint32_t h[8];
    hash::header_hash(hash::Algo::sha256d, std::span<const uint32_t, 32>(data, 32), 0, h);
    EXPECT_EQ(memcmp(h, target, sizeof h), 0);
    const std::string report = hash::fulltest_report(h, below);
    // With start position 0, rfind can match only at the beginning, so the result 0 means that the
    // report starts with this line.
    EXPECT_EQ(report.rfind("hash > target (false positive)\n", 0), 0u) << report;
}

// Real blocks: each header's own nonce meets its own target, found from a
// few nonces before it; header_words gives the exact hash as the target.
TEST_F(ScanhashSha256d, RealHeaders)
{
    json_t *cases = load_vector_cases("sha256d_headers.json");
    size_t i;
    json_t *c;
    json_array_foreach(cases, i, c) {
        SCOPED_TRACE(json_string_value(json_object_get(c, "id")));
        std::vector<unsigned char> h = from_hex(json_string_value(json_object_get(c, "header_hex")));
        std::vector<unsigned char> t = from_hex(json_string_value(json_object_get(c, "target_hex")));
        ASSERT_EQ(h.size(), 80u);
        uint32_t data[32], target[8];
        // The vector replaces words 0 to 19 below; words 20 to 31 stay as random_header left them.
        oracle::random_header(data, test_rng());
        // Header bytes are packed most significant first: bytes 01 02 03 04 become 0x01020304.
        for (int w = 0; w < 20; w++)
            data[w] = (uint32_t)h[4 * w] << 24 | (uint32_t)h[4 * w + 1] << 16 | (uint32_t)h[4 * w + 2] << 8 | h[4 * w + 3];
        for (int w = 0; w < 8; w++)  // target_hex is most significant first
            target[7 - w] = (uint32_t)t[4 * w] << 24 | (uint32_t)t[4 * w + 1] << 16 | (uint32_t)t[4 * w + 2] << 8 | t[4 * w + 3];
        const uint32_t nonce = data[19];
        // The range is 15 nonces wide with the block's own in the middle. Starting 7 before it
        // makes it the 8th hash, provided that none of the earlier seven hits.
        scan_result r = run_sha256d(data, target, nonce - 7, nonce + 7);
        EXPECT_EQ(r.rc, 1);
        EXPECT_EQ(r.nonce, nonce);
        EXPECT_EQ(r.done, 8u);

        unsigned char digest[32];
        hash::sha256d(h, digest);
        EXPECT_EQ(to_hex(digest, 32), json_string_value(json_object_get(c, "sha256d_hex")));
    }
    json_decref(cases);

    cases = load_vector_cases("header_words.json");
    json_array_foreach(cases, i, c) {
        SCOPED_TRACE(json_string_value(json_object_get(c, "id")));
        uint32_t data[32], hash[8];
        oracle::random_header(data, test_rng());
        json_t *be = json_object_get(c, "be_words"), *le = json_object_get(c, "sha256d_le_words");
        for (int w = 0; w < 20; w++)
            data[w] = (uint32_t)strtoul(json_string_value(json_array_get(be, w)), nullptr, 16);
        for (int w = 0; w < 8; w++)
            hash[w] = (uint32_t)strtoul(json_string_value(json_array_get(le, w)), nullptr, 16);
        scan_result r = run_sha256d(data, hash, data[19], data[19]);
        EXPECT_EQ(r.rc, 1);
        // The hit above shows that the hash is at most this value, and the miss below that it is
        // more than the value minus one, so together they prove equality.
        uint32_t below[8];
        oracle::minus_one(below, hash);
        r = run_sha256d(data, below, data[19], data[19]);
        EXPECT_EQ(r.rc, 0);
    }
    json_decref(cases);
}

// The per-nonce step alone: word 7 of the final state, and W0..W31 as
// they were on entry.
TEST_F(ScanhashSha256d, PerNonceStepGivesTheTopWordAndRestoresW)
{
    auto &rng = test_rng();
    uint32_t data[32];
    oracle::random_header(data, rng);
    uint32_t midstate[8];
    hash::sha256_init(midstate);
    // Compresses header words 0 to 15. The nonce is word 19, in the second block, so this state
    // serves all the nonces tried below.
    hash::sha256_transform(midstate, data, 0);

    // The reference's own once-per-call state, rebuilt here from the plain
    // definitions: the schedule with nonce-free partial sums, and a..h
    // after rounds 0..2 of the second block.
    auto rotr = [](uint32_t x, int k) { return (x >> k) | (x << (32 - k)); };
    auto s0 = [&](uint32_t x) { return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3); };
    auto s1 = [&](uint32_t x) { return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10); };
    uint32_t W[64];
    // Copies 64 bytes, header words 16 to 31, so the nonce in header word 19 becomes W[3].
    memcpy(W, data + 16, 64);
    W[16] = s1(W[14]) + W[9] + s0(W[1]) + W[0];
    W[17] = s1(W[15]) + W[10] + s0(W[2]) + W[1];
    // From here on, terms that depend on W[3] are left out for the per-nonce step to add: W[18]
    // lacks s0(W[3]), W[19] lacks W[3], and W[20] to W[24] lack the s1 term of the word two places
    // back. W[16] and W[17] above are complete, as they don't touch the nonce.
    W[18] = s1(W[16]) + W[11] + W[2];
    W[19] = s1(W[17]) + W[12] + s0(W[4]);
    W[20] = W[13] + s0(W[5]) + W[4];
    W[21] = W[14] + s0(W[6]) + W[5];
    W[22] = W[15] + s0(W[7]) + W[6];
    W[23] = W[16] + s0(W[8]) + W[7];
    W[24] = W[17] + s0(W[9]) + W[8];
    // Both W[t - 2] and W[t - 7] depend on the nonce for these words (W[23] and W[18] for t = 25),
    // so only the other two terms can be summed ahead.
    for (int t = 25; t < 32; t++)
        W[t] = s0(W[t - 15]) + W[t - 16];
    static const uint32_t K[3] = {0x428a2f98, 0x71374491, 0xb5c0fbcf};
    uint32_t v[8];
    memcpy(v, midstate, sizeof v);
    // Rounds 0 to 2 use only W[0] to W[2]; round 3 is the first to take the nonce, so the shared
    // work stops before it.
    for (int t = 0; t < 3; t++) {
        uint32_t t1 = v[7] + (rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25)) +
                      ((v[4] & v[5]) ^ (~v[4] & v[6])) + K[t] + W[t];
        uint32_t t2 = (rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22)) +
                      ((v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]));
        // Moves a..g to b..h. The ranges overlap, hence memmove, and t1 and t2 must be computed
        // first because they read the old values. Afterwards v[4] holds the old d, so adding t1
        // gives the new e.
        memmove(v + 1, v, 7 * sizeof(uint32_t));
        v[4] += t1;
        v[0] = t1 + t2;
    }

    for (int k = 0; k < 64; k++) {
        const uint32_t n = (uint32_t)rng();
        // Only this word changes between turns. W is not rebuilt, so a schedule word the step
        // failed to restore would also spoil the later nonces.
        W[3] = n;
        uint32_t before[32];
        memcpy(before, W, sizeof before);
        uint32_t hash[8];
        hash::sha256d_ms(hash, W, midstate, v);
        ASSERT_EQ(memcmp(W, before, sizeof before), 0) << "W0..W31 must be restored";
        data[19] = n;
        uint32_t want[8];
        oracle::sha256d_hash(want, data);
        // The SHA-256 state word and the oracle's word have opposite byte orders, hence the swap:
        // 0x12345678 becomes 0x78563412. The other words of hash are not checked.
        ASSERT_EQ(__builtin_bswap32(hash[7]), want[7]) << "nonce " << n;
    }
}

// ---- scrypt ----------------------------------------------------------

// The reference's scratchpad for N.
struct scratchpad {
    // Owns the memory and must stay declared before p: members are initialised in declaration
    // order, and p is read from s.
    std::optional<hash::ScryptScratch> s;
    // Borrowed from s, so not to be freed or used after this object is gone; null when the
    // allocation failed.
    unsigned char *p;
    explicit scratchpad(int N)
        : s(hash::ScryptScratch::allocate(*hash::find_scrypt_engine("scrypt-ref"), N)),
          p(s ? s->data() : nullptr) {}
};

class ScanhashScrypt : public ScanhashSha256d {
protected:
    // Same contract as run_sha256d, except that pad must have been sized for this same N. The pad
    // can be reused from call to call.
    scan_result run_scrypt(uint32_t *data, unsigned char *pad, const uint32_t *target, uint32_t first,
                           uint32_t max_nonce, int N)
    {
        data[19] = first;
        uint64_t done = 12345;
        bool rc = hash::scan_scrypt_ref(hash::Header(data, 32), hash::Target(target, 8), max_nonce, stop, done,
                                        pad, N);
        return {rc ? 1 : 0, data[19], done};
    }
    // Needs want to be the hash of this header with nonce n, and leaves data[19] equal to n.
    void expect_scrypt_hash(uint32_t *data, unsigned char *pad, uint32_t n, int N, const uint32_t *want);
};

// The exact hash of a nonce is a hit, one less is not: all 256 bits of
// the reference's hash equal OpenSSL's scrypt; header_hash gives it too.
void ScanhashScrypt::expect_scrypt_hash(uint32_t *data, unsigned char *pad, uint32_t n, int N, const uint32_t *want)
{
    data[19] = n;
    uint32_t h[8];
    hash::header_hash(hash::Algo::scrypt, std::span<const uint32_t, 32>(data, 32), N, h);
    EXPECT_EQ(memcmp(h, want, sizeof h), 0) << "header_hash, N " << N << " nonce " << n;
    uint32_t below[8];
    oracle::minus_one(below, want);
    // Two scans of a single nonce pin the value: if the hash were 100, target 100 must hit and
    // target 99 must miss, and no other hash passes both.
    scan_result r = run_scrypt(data, pad, want, n, n, N);
    EXPECT_EQ(r.rc, 1) << "N " << N << " nonce " << n;
    EXPECT_EQ(r.done, 1u);
    r = run_scrypt(data, pad, below, n, n, N);
    EXPECT_EQ(r.rc, 0) << "N " << N << " nonce " << n;
    EXPECT_EQ(r.nonce, n);
}

TEST_F(ScanhashScrypt, RandomHeadersMatchOpenSsl)
{
    auto &rng = test_rng();
    struct {
        int N, headers;
    } sizes[] = {{2, 8}, {4, 4}, {1024, 4}, {2048, 2}, {16384, 1}};
    for (const auto &s : sizes) {
        // One pad serves every header of this size, so what an earlier scan left in it must not
        // affect the next hash.
        scratchpad pad(s.N);
        ASSERT_NE(pad.p, nullptr);
        for (int k = 0; k < s.headers; k++) {
            uint32_t data[32], want[8];
            oracle::random_header(data, rng);
            const uint32_t n = (uint32_t)rng();
            data[19] = n;
            oracle::scrypt_hash(want, data, s.N);
            expect_scrypt_hash(data, pad.p, n, s.N, want);
        }
    }
}

// Hit by hit through a range with N = 2 (each mixing loop runs twice):
// exactly the nonces OpenSSL says meet the target.
TEST_F(ScanhashScrypt, FindsEveryHitOfARangeInOrder)
{
    auto &rng = test_rng();
    const int N = 2;
    scratchpad pad(N);
    uint32_t data[32], target[8];
    oracle::random_header(data, rng);
    oracle::easy_target(target, 0x3FFFFFFF);
    // Halving the random value keeps first below 2^31, so first + 100 cannot wrap and the plain n
    // <= last loop ends.
    const uint32_t first = (uint32_t)rng() >> 1, last = first + 100;
    std::vector<uint32_t> want, got;
    for (uint32_t n = first; n <= last; n++) {
        data[19] = n;
        uint32_t h[8];
        oracle::scrypt_hash(h, data, N);
        if (oracle::meets(h, target))
            want.push_back(n);
    }
    uint32_t start = first;
    for (;;) {
        scan_result r = run_scrypt(data, pad.p, target, start, last, N);
        if (!r.rc) {
            EXPECT_EQ(r.nonce, last);
            EXPECT_EQ(r.done, (uint64_t)(last - start) + 1);
            break;
        }
        EXPECT_EQ(r.done, (uint64_t)(r.nonce - start) + 1);
        got.push_back(r.nonce);
        if (r.nonce == last)
            break;
        start = r.nonce + 1;
    }
    EXPECT_EQ(got, want);
}

TEST_F(ScanhashScrypt, ExitsAndCounts)
{
    auto &rng = test_rng();
    const int N = 4;
    scratchpad pad(N);
    uint32_t data[32], none[8] = {}, all[8];
    memset(all, 0xFF, sizeof all);
    oracle::random_header(data, rng);
    uint32_t saved[32];
    memcpy(saved, data, sizeof saved);
    // Same layout and count rule as in the SHA-256d table: 10 to 29 gives 20, and 0xFFFFFFFB to
    // 0xFFFFFFFF gives 5.
    struct {
        const char *what;
        const uint32_t *target;
        uint32_t first, max_nonce;
        bool stop;
        scan_result want;
    } cases[] = {
        {"bound", none, 10, 29, false, {0, 29, 20}},
        {"max_nonce below the first nonce", none, 5000, 4000, false, {0, 5000, 1}},
        {"first nonce 0xFFFFFFFF never wraps", none, 0xFFFFFFFF, 0xFFFFFFFF, false, {0, 0xFFFFFFFF, 1}},
        {"up to 0xFFFFFFFF", none, 0xFFFFFFFB, 0xFFFFFFFF, false, {0, 0xFFFFFFFF, 5}},
        {"stop set on entry", none, 300, 100000, true, {0, 300, 1}},
        {"a hit at the first nonce beats stop", all, 300, 100000, true, {1, 300, 1}},
    };
    for (const auto &c : cases) {
        stop = c.stop;
        scan_result r = run_scrypt(data, pad.p, c.target, c.first, c.max_nonce, N);
        stop = false;
        EXPECT_EQ(r.rc, c.want.rc) << c.what;
        EXPECT_EQ(r.nonce, c.want.nonce) << c.what;
        EXPECT_EQ(r.done, c.want.done) << c.what;
        // Undoes the one permitted change so that the comparison covers the whole header, words 20
        // to 31 included.
        data[19] = saved[19];
        EXPECT_EQ(memcmp(data, saved, sizeof data), 0) << c.what;
    }
}

TEST_F(ScanhashScrypt, RealAndSyntheticHeaders)
{
    json_t *cases = load_vector_cases("scrypt_headers.json");
    size_t i;
    json_t *c;
    json_array_foreach(cases, i, c) {
        SCOPED_TRACE(json_string_value(json_object_get(c, "id")));
        const int N = (int)json_integer_value(json_object_get(c, "N"));
        std::vector<unsigned char> h = from_hex(json_string_value(json_object_get(c, "header_hex")));
        std::vector<unsigned char> out = from_hex(json_string_value(json_object_get(c, "scrypt_hex")));
        ASSERT_EQ(h.size(), 80u);
        uint32_t data[32], want[8];
        oracle::random_header(data, test_rng());
        for (int w = 0; w < 20; w++)
            data[w] = (uint32_t)h[4 * w] << 24 | (uint32_t)h[4 * w + 1] << 16 | (uint32_t)h[4 * w + 2] << 8 | h[4 * w + 3];
        // Turns the digest bytes into the word order targets use, so that the expected hash can
        // itself serve as the target.
        oracle::le_words(want, out.data());
        scratchpad pad(N);
        expect_scrypt_hash(data, pad.p, data[19], N, want);
    }
    json_decref(cases);
}

// Bytes 01 02 03 04 become 0x04030201. w needs room for b.size() / 4 words, and a tail shorter
// than 4 bytes is ignored. The casts come before the shifts so that a top byte of 0x80 or more
// does not overflow a signed int.
void words_from_le(uint32_t *w, const std::vector<unsigned char> &b)
{
    for (size_t i = 0; i < b.size() / 4; i++)
        w[i] = (uint32_t)b[4 * i] | (uint32_t)b[4 * i + 1] << 8 | (uint32_t)b[4 * i + 2] << 16 |
               (uint32_t)b[4 * i + 3] << 24;
}

// The Salsa20/8 core, BlockMix and ROMix with r = 1 built from xor_salsa8
// as the scanner uses it.
TEST(XorSalsa8, Rfc7914Pieces)
{
    json_t *cases = load_vector_cases("scrypt_rfc7914.json");
    size_t i;
    json_t *c;
    // Counts the cases really compared, so a vector file with a missing or unknown kind fails at
    // the end and does not pass with nothing checked.
    int checked = 0;
    json_array_foreach(cases, i, c) {
        const std::string kind = json_string_value(json_object_get(c, "kind"));
        SCOPED_TRACE(json_string_value(json_object_get(c, "id")));
        const json_t *in_hex = json_object_get(c, "input_hex");
        if (!in_hex)
            continue;
        std::vector<unsigned char> in = from_hex(json_string_value(in_hex));
        std::vector<unsigned char> out = from_hex(json_string_value(json_object_get(c, "output_hex")));
        // Room for a 128-byte block; the 64-byte core case fills and compares only the first 16
        // words.
        uint32_t X[32], want[32];
        words_from_le(X, in);
        words_from_le(want, out);
        if (kind == "salsa20_8_core") {
            const uint32_t zero[16] = {};
            // The function XORs its second block into the first before mixing, so a zero block
            // leaves the bare core.
            hash::xor_salsa8(X, zero);
            EXPECT_EQ(memcmp(X, want, 64), 0);
            checked++;
        } else if (kind == "scrypt_blockmix_salsa8") {
            // The order matters: the second call must mix in the first half as already updated.
            // With r = 1 there are only two output blocks, so BlockMix's final reordering changes
            // nothing.
            hash::xor_salsa8(&X[0], &X[16]);
            hash::xor_salsa8(&X[16], &X[0]);
            EXPECT_EQ(memcmp(X, want, 128), 0);
            checked++;
        } else if (kind == "scrypt_romix") {
            const int N = (int)json_integer_value(json_object_get(c, "N"));
            std::vector<uint32_t> V(32 * N);
            for (int k = 0; k < N; k++) {
                // X is stored before it is mixed, so V's first entry is the input itself and the
                // state after the last mix is not stored.
                memcpy(&V[32 * k], X, 128);
                hash::xor_salsa8(&X[0], &X[16]);
                hash::xor_salsa8(&X[16], &X[0]);
            }
            for (int k = 0; k < N; k++) {
                // The index comes from the first word of the second 64-byte half. The mask equals
                // a modulo only because N is a power of two: for N = 16 it keeps the low 4 bits,
                // giving 0 to 15.
                uint32_t j = X[16] & (N - 1);
                for (int w = 0; w < 32; w++)
                    X[w] ^= V[32 * j + w];
                hash::xor_salsa8(&X[0], &X[16]);
                hash::xor_salsa8(&X[16], &X[0]);
            }
            EXPECT_EQ(memcmp(X, want, 128), 0);
            checked++;
        }
    }
    json_decref(cases);
    EXPECT_EQ(checked, 3);
}

TEST(XorSalsa8, ZeroAndSelfInputs)
{
    auto &rng = test_rng();
    uint32_t B[16], Bx[16], copy[16];
    // Both blocks get the same words, so the XOR inside the call gives the zero block, and
    // additions, rotations and XORs of zeros stay zero.
    for (int i = 0; i < 16; i++)
        B[i] = Bx[i] = (uint32_t)rng();
    memcpy(copy, Bx, sizeof copy);
    hash::xor_salsa8(B, Bx);
    const uint32_t zero[16] = {};
    EXPECT_EQ(memcmp(B, zero, sizeof B), 0) << "the core of the zero block is zero";
    EXPECT_EQ(memcmp(Bx, copy, sizeof Bx), 0) << "Bx is not modified";
}

TEST_F(ScanhashScrypt, UnalignedScratchpadAndWords20To31)
{
    auto &rng = test_rng();
    const int N = 16;
    // The 63 spare bytes leave room to round any start address up to a 64-byte boundary: for N =
    // 16 this is 2048 + 63 = 2111 bytes.
    const size_t size = (size_t)N * 128 + 63;
    uint32_t data[32], want[8];
    oracle::random_header(data, rng);
    const uint32_t n = (uint32_t)rng();
    data[19] = n;
    oracle::scrypt_hash(want, data, N);
    // Steps of 3 from 0 to 63 give 22 offsets, odd ones included, that cover every remainder
    // modulo 16.
    for (int offset = 0; offset < 64; offset += 3) {
        // The block ends exactly where the allocation does, so a touch
        // past N*128 + 63 bytes is an AddressSanitizer error.
        unsigned char *raw = static_cast<unsigned char *>(malloc(offset + size));
        ASSERT_NE(raw, nullptr);
        // want was computed once, before the loop, so new values in these words on each turn show
        // that the hash depends only on the 80 header bytes in words 0 to 19.
        for (int w = 20; w < 32; w++)
            data[w] = (uint32_t)rng();
        expect_scrypt_hash(data, raw + offset, n, N, want);
        // Takes the pointer malloc returned, not the shifted one. The checks inside
        // expect_scrypt_hash are non-fatal, so a failed comparison still reaches this line.
        free(raw);
    }
}

} // namespace
