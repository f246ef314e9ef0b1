// The reference scrypt(N, 1, 1) nonce scanner: for every nonce, scrypt of
// RFC 7914 with the 80-byte header as both password and salt and a 32-byte
// output, built from SHA-256 compressions of fixed-shape blocks (HMAC and
// PBKDF2 with SHA-256 specialised to these sizes) and the Salsa20/8 core.
// One nonce per pass; the multi-lane engines live in files of their own.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hash/scan.h"
#include "hash/scan_internal.h"
#include "hash/sha256.h"

namespace hash {
namespace {

// SHA-256 padding words of the fixed message sizes (a 1 bit, zeros, the
// length in bits).
// Words 4..15 of the header's second block: 80 bytes = 640 bits.
const uint32_t keypad[12] = {
    0x80000000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00000280,
};
// Words 5..15 after header words 16..19 and the block index: the HMAC
// inner message of 64 + 80 + 4 = 148 bytes = 1184 bits.
const uint32_t innerpad[11] = {
    0x80000000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x000004a0,
};
// Words 8..15 after a 32-byte inner digest: the HMAC outer message of
// 64 + 32 = 96 bytes = 768 bits.
const uint32_t outerpad[8] = {
    0x80000000, 0, 0, 0, 0, 0, 0, 0x00000300,
};
// The last block of the final inner message of 64 + 128 + 4 = 196 bytes
// (1568 bits); word 0 is the block index 1.
const uint32_t finalblk[16] = {
    0x00000001, 0x80000000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00000620,
};

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// HMAC-SHA-256 pad states of a 32-byte key given as 8 state words: the
// key block is the key followed by 32 zero bytes, xored with the pad byte.
void hmac_pad_state(uint32_t *state, const uint32_t *key, uint32_t pad)
{
    uint32_t block[16];
    for (int i = 0; i < 8; i++)
        block[i] = key[i] ^ pad;
    for (int i = 8; i < 16; i++)
        block[i] = pad;
    sha256_init(state);
    sha256_transform(state, block, 0);
}

// scrypt(header, header, N, 1, 1, 32) of the 20 header words, given the
// midstate of header words 0..15; hash is 8 words, least significant
// first. V holds N entries of 32 words.
void scrypt_hash(uint32_t *hash, const uint32_t *header, const uint32_t *midstate,
                      uint32_t *V, uint32_t N)
{
    uint32_t block[16];

    // Key hash: the header is longer than a SHA-256 block, so the HMAC
    // key is its digest.
    uint32_t key[8];
    memcpy(key, midstate, sizeof key);
    memcpy(block, header + 16, 4 * sizeof(uint32_t));
    memcpy(block + 4, keypad, sizeof keypad);
    sha256_transform(key, block, 0);

    // HMAC pad states, used by both PBKDF2 runs.
    uint32_t outer[8], inner[8];
    hmac_pad_state(outer, key, 0x5c5c5c5c);
    hmac_pad_state(inner, key, 0x36363636);

    // PBKDF2 with the header as salt: four 32-byte blocks make X.
    uint32_t salted[8];
    memcpy(salted, inner, sizeof salted);
    sha256_transform(salted, header, 0);
    uint32_t X[32];
    for (uint32_t i = 1; i <= 4; i++) {
        uint32_t U[16];
        memcpy(U, salted, 8 * sizeof(uint32_t));
        memcpy(block, header + 16, 4 * sizeof(uint32_t));
        block[4] = i;
        memcpy(block + 5, innerpad, sizeof innerpad);
        sha256_transform(U, block, 0);
        memcpy(U + 8, outerpad, sizeof outerpad);
        uint32_t T[8];
        memcpy(T, outer, sizeof T);
        sha256_transform(T, U, 0);
        // Big-endian digest bytes read as little-endian words.
        for (int w = 0; w < 8; w++)
            X[8 * (i - 1) + w] = __builtin_bswap32(T[w]);
    }

    // ROMix with r = 1: BlockMix is the two xor_salsa8 calls.
    for (uint32_t i = 0; i < N; i++) {
        memcpy(&V[32 * i], X, sizeof X);
        xor_salsa8(&X[0], &X[16]);
        xor_salsa8(&X[16], &X[0]);
    }
    // Integerify: the first word of the last 64-byte half.
    for (uint32_t i = 0; i < N; i++) {
        uint32_t j = X[16] & (N - 1);
        for (int k = 0; k < 32; k++)
            X[k] ^= V[32 * j + k];
        xor_salsa8(&X[0], &X[16]);
        xor_salsa8(&X[16], &X[0]);
    }

    // PBKDF2 with X as salt, one 32-byte block.
    uint32_t S[16];
    memcpy(S, inner, 8 * sizeof(uint32_t));
    sha256_transform(S, &X[0], 1);
    sha256_transform(S, &X[16], 1);
    sha256_transform(S, finalblk, 0);
    memcpy(S + 8, outerpad, sizeof outerpad);
    uint32_t T[8];
    memcpy(T, outer, sizeof T);
    sha256_transform(T, S, 0);
    for (int i = 0; i < 8; i++)
        hash[i] = __builtin_bswap32(T[i]);
}

} // namespace

void xor_salsa8(uint32_t B[16], const uint32_t Bx[16])
{
    uint32_t x[16];
    for (int i = 0; i < 16; i++)
        x[i] = B[i] ^= Bx[i];
    for (int round = 0; round < 8; round += 2) {
        // Columns.
        x[4] ^= rotl(x[0] + x[12], 7);
        x[8] ^= rotl(x[4] + x[0], 9);
        x[12] ^= rotl(x[8] + x[4], 13);
        x[0] ^= rotl(x[12] + x[8], 18);
        x[9] ^= rotl(x[5] + x[1], 7);
        x[13] ^= rotl(x[9] + x[5], 9);
        x[1] ^= rotl(x[13] + x[9], 13);
        x[5] ^= rotl(x[1] + x[13], 18);
        x[14] ^= rotl(x[10] + x[6], 7);
        x[2] ^= rotl(x[14] + x[10], 9);
        x[6] ^= rotl(x[2] + x[14], 13);
        x[10] ^= rotl(x[6] + x[2], 18);
        x[3] ^= rotl(x[15] + x[11], 7);
        x[7] ^= rotl(x[3] + x[15], 9);
        x[11] ^= rotl(x[7] + x[3], 13);
        x[15] ^= rotl(x[11] + x[7], 18);
        // Rows.
        x[1] ^= rotl(x[0] + x[3], 7);
        x[2] ^= rotl(x[1] + x[0], 9);
        x[3] ^= rotl(x[2] + x[1], 13);
        x[0] ^= rotl(x[3] + x[2], 18);
        x[6] ^= rotl(x[5] + x[4], 7);
        x[7] ^= rotl(x[6] + x[5], 9);
        x[4] ^= rotl(x[7] + x[6], 13);
        x[5] ^= rotl(x[4] + x[7], 18);
        x[11] ^= rotl(x[10] + x[9], 7);
        x[8] ^= rotl(x[11] + x[10], 9);
        x[9] ^= rotl(x[8] + x[11], 13);
        x[10] ^= rotl(x[9] + x[8], 18);
        x[12] ^= rotl(x[15] + x[14], 7);
        x[13] ^= rotl(x[12] + x[15], 9);
        x[14] ^= rotl(x[13] + x[12], 13);
        x[15] ^= rotl(x[14] + x[13], 18);
    }
    for (int i = 0; i < 16; i++)
        B[i] += x[i];
}

void scrypt_header_hash(uint32_t *hash, const uint32_t *header, uint32_t *V, uint32_t N)
{
    uint32_t midstate[8];
    sha256_init(midstate);
    sha256_transform(midstate, header, 0);
    scrypt_hash(hash, header, midstate, V, N);
}

bool scan_scrypt_ref(Header header_words, Target target_words, uint32_t max_nonce,
                     const std::atomic<bool> &stop, uint64_t &hashes_done,
                     unsigned char *scratchpad, int N)
{
    uint32_t *data = header_words.data();
    const uint32_t *target = target_words.data();
    // The nonce goes only into a local copy while scanning.
    const uint32_t first_nonce = data[19];
    const uint32_t htarg = target[7];
    uint32_t header[20];
    memcpy(header, data, sizeof header);

    // The one piece of work shared by every nonce.
    uint32_t midstate[8];
    sha256_init(midstate);
    sha256_transform(midstate, header, 0);

    // V at the first 64-byte boundary (ScryptScratch is aligned already;
    // this keeps any 63 bytes of slack a caller adds usable).
    uint32_t *V = reinterpret_cast<uint32_t *>(((uintptr_t)scratchpad + 63) & ~(uintptr_t)63);

    // At least one nonce; never a wrap past 0xFFFFFFFF.
    const uint32_t last_nonce = max_nonce > first_nonce ? max_nonce : first_nonce;

    uint32_t hash[8];
    for (uint32_t n = first_nonce;; n++) {
        header[19] = n;
        scrypt_hash(hash, header, midstate, V, (uint32_t)N);

        if (hash[7] <= htarg && fulltest_words(hash, target)) {
            data[19] = n;
            hashes_done = (uint64_t)(uint32_t)(n - first_nonce) + 1;
            return true;
        }

        if (n == last_nonce) {
            data[19] = last_nonce;
            hashes_done = (uint64_t)(uint32_t)(last_nonce - first_nonce) + 1;
            return false;
        }

        if (stop.load(std::memory_order_relaxed)) {
            data[19] = n;
            hashes_done = (uint64_t)(uint32_t)(n - first_nonce) + 1;
            return false;
        }
    }
}

}  // namespace hash
