// SHA-256 compression and the double SHA-256 of byte strings, against the
// published vectors and OpenSSL.
#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hash/sha256.h"
#include "hash_oracle.h"
#include "support.h"

namespace {

// The digest comes back as text because the vectors store it as hex and gtest then prints both
// strings in full on a mismatch. Digits follow digest byte order, without the reversal used when
// such a hash is shown as a number.
std::string sha256d_hex(const std::vector<unsigned char> &msg)
{
    unsigned char out[32];
    hash::sha256d(msg, out);
    return to_hex(out, 32);
}

TEST(Sha256d, MessageVectorsAcrossBlockBoundaries)
{
    json_t *cases = load_vector_cases("sha256d_messages.json");
    size_t i;
    json_t *c;
    // Collected so the loop after the vectors can prove coverage. Padding adds a 0x80 byte and an
    // 8-byte length: 55 bytes still fit one block (55 + 1 + 8 = 64), 56 need a second, and 119 and
    // 120 repeat that step at 128 bytes.
    std::vector<int> lengths;
    json_array_foreach(cases, i, c) {
        SCOPED_TRACE(json_string_value(json_object_get(c, "id")));
        std::vector<unsigned char> msg = from_hex(json_string_value(json_object_get(c, "message_hex")));
        // Checked before hashing, so a damaged vector or a decoding error shows up as a wrong
        // length and not as a wrong digest.
        ASSERT_EQ((json_int_t)msg.size(), json_integer_value(json_object_get(c, "length")));
        lengths.push_back((int)msg.size());
        EXPECT_EQ(sha256d_hex(msg), json_string_value(json_object_get(c, "sha256d_hex")));
    }
    json_decref(cases);
    // The padding boundaries must all be among the vectors.
    for (int len : {0, 55, 56, 63, 64, 119, 120})
        EXPECT_NE(std::find(lengths.begin(), lengths.end(), len), lengths.end()) << len;
}

TEST(Sha256d, EmptyStringWithoutABuffer)
{
    unsigned char out[32];
    // A default span has a null pointer and size 0, so the hash must come from the padding alone,
    // without reading through the pointer.
    hash::sha256d(std::span<const unsigned char>(), out);
    EXPECT_EQ(to_hex(out, 32), "5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456");
}

// Merkle steps hash 64-byte pairs in place; the output may also sit
// anywhere else inside the input.
TEST(Sha256d, OutputMayAliasOrOverlapTheInput)
{
    auto &rng = test_rng();
    for (int len : {32, 33, 55, 56, 64, 80, 119, 120, 200}) {
        // Offset 0 overwrites the start of the message and len - 32 its very end. With len 33 the
        // largest offset is 1, so 7 is skipped and 1 simply runs twice.
        for (int offset : {0, 1, 7, len - 32}) {
            if (offset > len - 32)
                continue;  // the digest must fit inside the message
            SCOPED_TRACE("len " + std::to_string(len) + " offset " + std::to_string(offset));
            std::vector<unsigned char> msg(len);
            for (auto &b : msg)
                b = (unsigned char)rng();
            unsigned char want[32];
            // The expected digest has to be taken first: the next call writes 32 bytes into msg,
            // and hashing it afterwards would use changed input.
            oracle::sha256d(want, msg.data(), msg.size());
            hash::sha256d(msg, std::span<unsigned char, 32>(msg.data() + offset, 32));
            EXPECT_EQ(to_hex(msg.data() + offset, 32), to_hex(want, 32));
        }
    }
}

TEST(Sha256d, RandomLengthsMatchOpenSsl)
{
    auto &rng = test_rng();
    std::vector<int> lengths;
    // Every length up to 260 covers each remainder modulo 64 several times, with zero to four
    // whole blocks before the tail.
    for (int len = 0; len <= 260; len++)
        lengths.push_back(len);
    for (int k = 0; k < 20; k++)
        lengths.push_back((int)(rng() % 100000));
    for (int len : lengths) {
        std::vector<unsigned char> msg(len);
        for (auto &b : msg)
            b = (unsigned char)rng();
        unsigned char got[32], want[32];
        hash::sha256d(msg, got);
        oracle::sha256d(want, msg.data(), msg.size());
        ASSERT_EQ(to_hex(got, 32), to_hex(want, 32)) << "length " << len;
    }
}

TEST(Sha256Transform, MidstateOfRealHeaders)
{
    json_t *cases = load_vector_cases("header_words.json");
    size_t i;
    json_t *c;
    json_array_foreach(cases, i, c) {
        SCOPED_TRACE(json_string_value(json_object_get(c, "id")));
        uint32_t block[16], state[8];
        json_t *words = json_object_get(c, "be_words");
        // The first 16 words are the first 64 bytes of the 80-byte header, one full block. They
        // are parsed as numbers, so no byte swap is needed before the transform.
        for (int w = 0; w < 16; w++)
            block[w] = (uint32_t)strtoul(json_string_value(json_array_get(words, w)), nullptr, 16);
        // The transform folds the block into the state it is given, so the state must hold the
        // initial values first; afterwards it holds the midstate.
        hash::sha256_init(state);
        uint32_t saved[16];
        memcpy(saved, block, sizeof saved);
        hash::sha256_transform(std::span(state), std::span<const uint32_t, 16>(block));
        EXPECT_EQ(memcmp(block, saved, sizeof block), 0) << "the block must not change";
        json_t *mid = json_object_get(c, "sha256_midstate_words");
        for (int w = 0; w < 8; w++)
            EXPECT_EQ(state[w], (uint32_t)strtoul(json_string_value(json_array_get(mid, w)), nullptr, 16)) << w;
    }
    json_decref(cases);
}

TEST(Sha256Transform, InitialValuesAndHash1Padding)
{
    uint32_t s[8];
    hash::sha256_init(std::span(s));
    const uint32_t h0[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    EXPECT_EQ(memcmp(s, h0, sizeof s), 0);
    // The second hash takes a 32-byte digest in words 0 to 7, so the padding starts at word 8: the
    // marker bit, zeros, and the length 0x100, which is 32 * 8 = 256 bits.
    const uint32_t pad[8] = {0x80000000, 0, 0, 0, 0, 0, 0, 0x100};
    EXPECT_EQ(memcmp(hash::sha256d_hash1 + 8, pad, sizeof pad), 0);
    EXPECT_EQ(memcmp(hash::sha256_h, h0, sizeof h0), 0);
}

// swap reads little-endian words as big-endian message words; in the raw
// form any non-zero value does so.
TEST(Sha256Transform, SwapEqualsPreReversedWords)
{
    auto &rng = test_rng();
    for (int k = 0; k < 50; k++) {
        uint32_t block[16], reversed[16], a[8], b[8];
        for (int i = 0; i < 16; i++) {
            block[i] = (uint32_t)rng();
            reversed[i] = __builtin_bswap32(block[i]);
        }
        // The transforms update their state in place, so equal results require equal starting
        // states; random ones also exercise chaining from something other than the initial values.
        for (int i = 0; i < 8; i++)
            a[i] = b[i] = (uint32_t)rng();
        uint32_t c[8];
        // Must come before the first transform, which overwrites a.
        memcpy(c, a, sizeof c);
        // Odd rounds pass 1 and even rounds -7, so an implementation that tests for exactly 1, or
        // for a positive value, fails here.
        hash::sha256_transform(a, block, k % 2 ? 1 : -7);
        hash::sha256_transform(b, reversed, 0);
        ASSERT_EQ(memcmp(a, b, sizeof a), 0);
        hash::sha256_transform(std::span(c), std::span<const uint32_t, 16>(block), true);
        ASSERT_EQ(memcmp(c, b, sizeof c), 0);
    }
}

// One compression of a padded one-block message equals OpenSSL's SHA-256.
TEST(Sha256Transform, OneBlockMessagesMatchOpenSsl)
{
    auto &rng = test_rng();
    // 55 is the longest message that leaves room for the marker byte and the 8-byte length in a
    // single block.
    for (int len = 0; len <= 55; len++) {
        unsigned char msg[64] = {};
        for (int i = 0; i < len; i++)
            msg[i] = (unsigned char)rng();
        unsigned char want[32];
        oracle::sha256(want, msg, (size_t)len);
        msg[len] = 0x80;
        // The bit length is at most 55 * 8 = 440 = 0x1B8, so two bytes hold it: 0x01 and 0xB8. The
        // higher length bytes stay zero from the initialiser.
        msg[62] = (unsigned char)((len * 8) >> 8);
        msg[63] = (unsigned char)(len * 8);
        uint32_t block[16], s[8];
        // Words are built most significant byte first, which is why the transform below gets swap
        // 0. The casts keep a byte of 0x80 or more from being shifted into the sign bit of an int.
        for (int i = 0; i < 16; i++)
            block[i] = (uint32_t)msg[4 * i] << 24 | (uint32_t)msg[4 * i + 1] << 16 |
                       (uint32_t)msg[4 * i + 2] << 8 | msg[4 * i + 3];
        hash::sha256_init(s);
        hash::sha256_transform(s, block, 0);
        unsigned char got[32];
        // The inverse of the packing above: each state word is written out top byte first to give
        // the standard digest order.
        for (int i = 0; i < 8; i++) {
            got[4 * i] = (unsigned char)(s[i] >> 24);
            got[4 * i + 1] = (unsigned char)(s[i] >> 16);
            got[4 * i + 2] = (unsigned char)(s[i] >> 8);
            got[4 * i + 3] = (unsigned char)s[i];
        }
        ASSERT_EQ(to_hex(got, 32), to_hex(want, 32)) << "length " << len;
    }
}

} // namespace
