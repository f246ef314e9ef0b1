// Pieces shared by the scanners inside hash/ (not part of the layer's
// interface): the 256-bit comparison on raw words, the reference per-nonce
// steps and the reference hashes of one header.
#pragma once

#include <cstdint>

namespace hash {

// hash <= target, both 8 words least significant first.
inline bool fulltest_words(const uint32_t *hash, const uint32_t *target)
{
    // From the most significant word down; the first difference decides.
    // All words equal: a hash equal to the target is a share.
    for (int i = 7; i >= 0; i--)
        if (hash[i] != target[i])
            return hash[i] < target[i];
    return true;
}

// Per-nonce step of the reference SHA-256d scanner: hash[7] = word 7 of
// the final SHA-256d state (not byte-reversed) for the nonce in W[3];
// hash[0..6] mean nothing. W is the 64-word schedule with the once-per-call
// partial sums in W16..W31; W0..W31 are as on entry when it returns.
// prehash is a..h after rounds 0..2 of the header's second block.
void sha256d_ms(uint32_t *hash, uint32_t *W, const uint32_t *midstate, const uint32_t *prehash);

// The full SHA-256d of header words 0..31 (20..31 the padding) with no
// shortcut, as a scanner hash: 8 words least significant first.
void sha256d_full(uint32_t *hash, const uint32_t *data);

// scrypt(header, header, N, 1, 1, 32) of header words 0..19 as a scanner
// hash. V: N * 32 words of scratch, 64-byte aligned for speed only.
void scrypt_header_hash(uint32_t *hash, const uint32_t *header, uint32_t *V, uint32_t N);

// B = Salsa20/8(B xor Bx).
void xor_salsa8(uint32_t B[16], const uint32_t Bx[16]);

}  // namespace hash
