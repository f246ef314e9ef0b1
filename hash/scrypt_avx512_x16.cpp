// scrypt(N,1,1) with AVX-512 (F and BW): sixteen nonces side by side, one
// per 32-bit element of each 512-bit vector, with the one-instruction
// rotate. Its scratchpad is 2 MiB per thread at N = 1024, more than some
// processors' L2 caches hold; whether it or the eight-lane engine is the
// faster the timed choice at start-up settles on each machine.
#include "hash/immintrin_quiet.h"

#include <cstdint>

#include "hash/engine_list.h"
#include "hash/scrypt_lanes.h"

namespace {

struct vec_zmm {
    using v = __m512i;
    static constexpr int L = 16;
    static constexpr bool store_between_rounds = true;
    // The write loop's prefetches of each lane's row four ahead (32 a
    // step) cost more than the misses they save while the scratchpad fits
    // the caches: on Zen 5 the loop ran 8% faster without them at N = 1024
    // (2 MiB), the same at 2^11 to 2^13, and 3% slower at 2^20.
    static constexpr uint32_t prefetch_writes_from = 16384;

    static inline v set1(uint32_t a) { return _mm512_set1_epi32(int(a)); }
    static inline v add(v a, v b) { return _mm512_add_epi32(a, b); }
    static inline v bxor(v a, v b) { return _mm512_xor_si512(a, b); }
    static inline v band(v a, v b) { return _mm512_and_si512(a, b); }
    static inline v bor(v a, v b) { return _mm512_or_si512(a, b); }
    template <int n>
    static inline v rotl(v a) { return _mm512_rol_epi32(a, n); }
    template <int n>
    static inline v xor_rotl(v x, v t) { return _mm512_xor_si512(x, _mm512_rol_epi32(t, n)); }
    template <int n>
    static inline v shr(v a) { return _mm512_srli_epi32(a, n); }
    static inline v bswap(v a)
    {
        const v idx = _mm512_set4_epi32(0x0c0d0e0f, 0x08090a0b, 0x04050607, 0x00010203);
        return _mm512_shuffle_epi8(a, idx);
    }
    static inline v lane_index() { return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }
    static inline void transpose4(v &a, v &b, v &c, v &d)
    {
        v t0 = _mm512_unpacklo_epi32(a, b), t1 = _mm512_unpackhi_epi32(a, b);
        v t2 = _mm512_unpacklo_epi32(c, d), t3 = _mm512_unpackhi_epi32(c, d);
        a = _mm512_unpacklo_epi64(t0, t2);
        b = _mm512_unpackhi_epi64(t0, t2);
        c = _mm512_unpacklo_epi64(t1, t3);
        d = _mm512_unpackhi_epi64(t1, t3);
    }
    // Chunk c of a and chunk c of b side by side, for c = 0..3.
    static inline void store_pair(unsigned char *const *base, int r, int off, v a, v b)
    {
        const v lo = _mm512_shuffle_i32x4(a, b, 0x44);  // a0 a1 b0 b1
        const v hi = _mm512_shuffle_i32x4(a, b, 0xEE);  // a2 a3 b2 b3
        const v p01 = _mm512_shuffle_i32x4(lo, lo, 0xD8);  // a0 b0 a1 b1
        const v p23 = _mm512_shuffle_i32x4(hi, hi, 0xD8);  // a2 b2 a3 b3
        _mm256_store_si256(reinterpret_cast<__m256i *>(base[r] + off), _mm512_castsi512_si256(p01));
        _mm256_store_si256(reinterpret_cast<__m256i *>(base[4 + r] + off), _mm512_extracti64x4_epi64(p01, 1));
        _mm256_store_si256(reinterpret_cast<__m256i *>(base[8 + r] + off), _mm512_castsi512_si256(p23));
        _mm256_store_si256(reinterpret_cast<__m256i *>(base[12 + r] + off), _mm512_extracti64x4_epi64(p23, 1));
    }
    // The 32 bytes store_pair wrote for each of lanes r, 4 + r, 8 + r and
    // 12 + r, read whole: two 256-bit loads and two shuffles a vector fewer
    // than chunk by chunk (3% faster).
    static inline void load_pair(const unsigned char *const *base, int r, int off, v &a, v &b)
    {
        const auto ld = [&](int k) { return _mm256_load_si256(reinterpret_cast<const __m256i *>(base[k] + off)); };
        const v p = _mm512_inserti64x4(_mm512_castsi256_si512(ld(r)), ld(4 + r), 1);
        const v q = _mm512_inserti64x4(_mm512_castsi256_si512(ld(8 + r)), ld(12 + r), 1);
        a = _mm512_shuffle_i32x4(p, q, 0x88);  // chunk 0 of each 32 bytes
        b = _mm512_shuffle_i32x4(p, q, 0xDD);  // chunk 1
    }
    static inline void storeu(uint32_t *p, v a) { _mm512_storeu_si512(p, a); }

    // The lanes' row addresses for the write loop as two vectors of eight
    // pointers, each step moving every lane one slot on (back to its
    // region's start past the end). That replaced sixteen scalar chains
    // and their spills, some 150 instructions a write step.
    struct Rows {
        v lo, hi, start_lo, start_hi, end_lo, end_hi;

        Rows(unsigned char *V, uint32_t N, uint32_t i)
        {
            alignas(64) uint64_t start[16], at[16];
            for (int k = 0; k < 16; k++) {
                start[k] = uint64_t(reinterpret_cast<uintptr_t>(V)) + uint64_t(k) * N * 128;
                at[k] = start[k] + uint64_t((i + uint32_t(k)) & (N - 1)) * 128;
            }
            start_lo = _mm512_load_si512(start);
            start_hi = _mm512_load_si512(start + 8);
            lo = _mm512_load_si512(at);
            hi = _mm512_load_si512(at + 8);
            const v region = _mm512_set1_epi64(int64_t(uint64_t(N) * 128));
            end_lo = _mm512_add_epi64(start_lo, region);
            end_hi = _mm512_add_epi64(start_hi, region);
        }
        void get(unsigned char **base) const
        {
            _mm512_storeu_si512(base, lo);
            _mm512_storeu_si512(base + 8, hi);
        }
        void next()
        {
            const v row = _mm512_set1_epi64(128);
            lo = _mm512_add_epi64(lo, row);
            hi = _mm512_add_epi64(hi, row);
            lo = _mm512_mask_mov_epi64(lo, _mm512_cmpeq_epi64_mask(lo, end_lo), start_lo);
            hi = _mm512_mask_mov_epi64(hi, _mm512_cmpeq_epi64_mask(hi, end_hi), start_hi);
        }
    };
};

}  // namespace

#include "hash/scrypt_lanes_core.h"

namespace hash {

void scrypt_avx512_x16_hash_lanes(const uint32_t *header, uint32_t first, uint32_t *hash, unsigned char *V,
                                  uint32_t N)
{
    lanes_core<vec_zmm>::hash_lanes(header, first, hash, V, N);
}

bool scan_scrypt_avx512_x16(Header data, Target target, uint32_t max_nonce, const std::atomic<bool> &stop,
                      uint64_t &hashes_done, unsigned char *scratch, int N)
{
    return scrypt_lanes_scan(data, target, max_nonce, stop, hashes_done, scratch, N, SCRYPT_AVX512_X16_LANES,
                             scrypt_avx512_x16_hash_lanes);
}

}  // namespace hash
