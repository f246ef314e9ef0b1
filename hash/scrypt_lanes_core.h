// The scrypt(N,1,1) computation of the scanner, written once over a
// vector type whose elements are lanes: element k of every vector belongs
// to nonce first + k. SHA-256, PBKDF2 and Salsa20/8 then need no shuffles
// at all; only the scratchpad writes and reads convert between this
// word-per-vector form and each lane's own 128-byte entries.
//
// Included only by an engine file, after it has defined its vector type
// Vec. Everything here sits in an anonymous namespace on purpose: each
// engine file instantiates these templates under its own instruction-set
// flags, and internal linkage keeps the linker from merging an AVX2
// instantiation into the SSE2 engine.
//
// Vec provides:
//   using v;  static constexpr int L (lanes, a multiple of 4)
//   set1, add, bxor, band, bor, rotl<n>, shr<n>,
//   xor_rotl<n>(x, t) = x ^ rotl(t, n) (with shifts, two xors beat an or
//     and an xor, as the two shifted parts never overlap),
//   bswap (each 32-bit element byte-reversed), lane_index() = (0, 1, ...),
//   transpose4(a, b, c, d): 4x4 transpose of 32-bit words inside every
//     128-bit chunk,
//   store_pair(base, r, off, a, b): 128-bit chunk c of a, then chunk c of
//     b, to the 32 bytes at base[4c+r] + off,
//   load_chunks(base, r, off): a vector whose chunk c is the 16 bytes at
//     base[4c+r] + off (not needed with load_pair below),
//   storeu(uint32_t *p, a): all L elements to p[0..L-1],
//   optionally load_pair(base, r, off, a, b): what store_pair(base, r,
//     off, a, b) stored, back into a and b,
//   store_between_rounds: whether the write loop stores X between the
//     double rounds of the first core rather than before it,
//   optionally prefetch_writes_from: the least N at which the write loop
//     prefetches the rows it is about to write (by default every N),
//   optionally a type Rows, the lanes' row addresses in vectors: Rows(V, N,
//     i) at row i of each lane, get(base) lane k's slot of the current row
//     to base[k] (as romix places the rows), next() on to the next row,
//   optionally rounds_rolled: the double rounds as a loop, not unrolled,
//   optionally j_through_memory: the read loop's row indices go through
//     memory to the scalar registers (the compiler may otherwise extract
//     them from the vector).
#pragma once

#include <cstddef>
#include <cstdint>

#include "hash/sha256_core.h"

namespace {

constexpr const auto &lanes_sha256_k = sha256_k;

constexpr const auto &lanes_sha256_h = sha256_h0;

// A vector type's Rows cursor, or a stand-in that does nothing.
struct lanes_no_rows {
    lanes_no_rows(unsigned char *, uint32_t, uint32_t) {}
};
template <class Vec, bool>
struct lanes_rows {
    using type = lanes_no_rows;
};
template <class Vec>
struct lanes_rows<Vec, true> {
    using type = typename Vec::Rows;
};

template <class Vec>
struct lanes_core {
    using v = typename Vec::v;
    static constexpr int L = Vec::L;
    static constexpr bool rounds_rolled = [] {
        if constexpr (requires { Vec::rounds_rolled; })
            return Vec::rounds_rolled;
        return false;
    }();
    static constexpr bool j_through_memory = [] {
        if constexpr (requires { Vec::j_through_memory; })
            return Vec::j_through_memory;
        return false;
    }();

    // FIPS 180-4 functions; ROTR n is ROTL 32-n.
    static inline v big_s0(v x) { return Vec::bxor(Vec::bxor(Vec::template rotl<30>(x), Vec::template rotl<19>(x)), Vec::template rotl<10>(x)); }
    static inline v big_s1(v x) { return Vec::bxor(Vec::bxor(Vec::template rotl<26>(x), Vec::template rotl<21>(x)), Vec::template rotl<7>(x)); }
    static inline v small_s0(v x) { return Vec::bxor(Vec::bxor(Vec::template rotl<25>(x), Vec::template rotl<14>(x)), Vec::template shr<3>(x)); }
    static inline v small_s1(v x) { return Vec::bxor(Vec::bxor(Vec::template rotl<15>(x), Vec::template rotl<13>(x)), Vec::template shr<10>(x)); }
    static inline v ch(v e, v f, v g) { return Vec::bxor(g, Vec::band(e, Vec::bxor(f, g))); }
    static inline v maj(v a, v b, v c) { return Vec::bor(Vec::band(a, b), Vec::band(c, Vec::bor(a, b))); }

    // One SHA-256 compression of 16 message words into state, per lane.
    // Kept out of line: it is called 16 times per batch and is large.
    __attribute__((noinline)) static void sha256(v *state, const v *block)
    {
        v w[16];
        for (int i = 0; i < 16; i++)
            w[i] = block[i];
        v a = state[0], b = state[1], c = state[2], d = state[3];
        v e = state[4], f = state[5], g = state[6], h = state[7];
#pragma GCC unroll 64
        for (int t = 0; t < 64; t++) {
            if (t >= 16)
                w[t & 15] = Vec::add(Vec::add(small_s1(w[(t - 2) & 15]), w[(t - 7) & 15]),
                                     Vec::add(small_s0(w[(t - 15) & 15]), w[t & 15]));
            v t1 = Vec::add(Vec::add(Vec::add(h, big_s1(e)), Vec::add(ch(e, f, g), Vec::set1(lanes_sha256_k[t]))),
                            w[t & 15]);
            v t2 = Vec::add(big_s0(a), maj(a, b, c));
            h = g;
            g = f;
            f = e;
            e = Vec::add(d, t1);
            d = c;
            c = b;
            b = a;
            a = Vec::add(t1, t2);
        }
        state[0] = Vec::add(state[0], a);
        state[1] = Vec::add(state[1], b);
        state[2] = Vec::add(state[2], c);
        state[3] = Vec::add(state[3], d);
        state[4] = Vec::add(state[4], e);
        state[5] = Vec::add(state[5], f);
        state[6] = Vec::add(state[6], g);
        state[7] = Vec::add(state[7], h);
    }

    static inline void set_h(v *state)
    {
        for (int i = 0; i < 8; i++)
            state[i] = Vec::set1(lanes_sha256_h[i]);
    }

    // Salsa20/8's 4 double rounds (columns, then rows) on x; between(r)
    // runs before double round r. Unrolled unless the vector type asks
    // for a loop (rounds_rolled).
    template <class Between>
    __attribute__((always_inline)) static inline void salsa8_rounds(v *x, Between between)
    {
#define LANES_QR(a, b, c, d)                                       \
    x[b] = Vec::template xor_rotl<7>(x[b], Vec::add(x[a], x[d]));  \
    x[c] = Vec::template xor_rotl<9>(x[c], Vec::add(x[b], x[a]));  \
    x[d] = Vec::template xor_rotl<13>(x[d], Vec::add(x[c], x[b])); \
    x[a] = Vec::template xor_rotl<18>(x[a], Vec::add(x[d], x[c]));
#define LANES_DOUBLE_ROUND(r) \
    between(r);               \
    LANES_QR(0, 4, 8, 12)     \
    LANES_QR(5, 9, 13, 1)     \
    LANES_QR(10, 14, 2, 6)    \
    LANES_QR(15, 3, 7, 11)    \
    LANES_QR(0, 1, 2, 3)      \
    LANES_QR(5, 6, 7, 4)      \
    LANES_QR(10, 11, 8, 9)    \
    LANES_QR(15, 12, 13, 14)
        if constexpr (rounds_rolled) {
#pragma GCC unroll 1
            for (int r = 0; r < 4; r++) {
                LANES_DOUBLE_ROUND(r)
            }
        } else {
#pragma GCC unroll 4
            for (int r = 0; r < 4; r++) {
                LANES_DOUBLE_ROUND(r)
            }
        }
#undef LANES_DOUBLE_ROUND
#undef LANES_QR
    }

    // B = Salsa20/8(B xor Bx). Inlined into the mixing loops, which
    // measured about 8% faster than one out-of-line copy: X then moves
    // straight between the two.
    __attribute__((always_inline)) static inline void xor_salsa8(v *B, const v *Bx)
    {
        v x[16];
#pragma GCC unroll 16
        for (int i = 0; i < 16; i++)
            x[i] = B[i] = Vec::bxor(B[i], Bx[i]);
        salsa8_rounds(x, [](int) {});
#pragma GCC unroll 16
        for (int i = 0; i < 16; i++)
            B[i] = Vec::add(B[i], x[i]);
    }

    // The same, but B is written only at the end (B xor Bx is formed
    // again there), so that between(r) still sees B and Bx as they came
    // in.
    template <class Between>
    __attribute__((always_inline)) static inline void xor_salsa8_between(v *B, const v *Bx, Between between)
    {
        v x[16];
#pragma GCC unroll 16
        for (int i = 0; i < 16; i++)
            x[i] = Vec::bxor(B[i], Bx[i]);
        salsa8_rounds(x, between);
#pragma GCC unroll 16
        for (int i = 0; i < 16; i++)
            B[i] = Vec::add(Vec::bxor(B[i], Bx[i]), x[i]);
    }

    // Words 8q..8q+7 of lane k's X to base[k] + 32q (of its 128 bytes,
    // 64-byte aligned), two groups of four words at a time so that wide
    // vectors store 32 bytes.
    static inline void store_quarter(unsigned char *const *base, const v *X, int q)
    {
        const int g = 2 * q;
        v a0 = X[4 * g], b0 = X[4 * g + 1], c0 = X[4 * g + 2], d0 = X[4 * g + 3];
        v a1 = X[4 * g + 4], b1 = X[4 * g + 5], c1 = X[4 * g + 6], d1 = X[4 * g + 7];
        Vec::transpose4(a0, b0, c0, d0);
        Vec::transpose4(a1, b1, c1, d1);
        Vec::store_pair(base, 0, 16 * g, a0, a1);
        Vec::store_pair(base, 1, 16 * g, b0, b1);
        Vec::store_pair(base, 2, 16 * g, c0, c1);
        Vec::store_pair(base, 3, 16 * g, d0, d1);
    }

    // X ^= lane k's entry at base[k]. Where the vector type can read the
    // 32 bytes store_pair wrote as two vectors at once, groups go in pairs.
    static inline void xor_entry(v *X, const unsigned char *const *base)
    {
        if constexpr (requires(const unsigned char *const *p, v &a) { Vec::load_pair(p, 0, 0, a, a); }) {
#pragma GCC unroll 4
            for (int g = 0; g < 8; g += 2) {
                v a[4], b[4];
#pragma GCC unroll 4
                for (int r = 0; r < 4; r++)
                    Vec::load_pair(base, r, 16 * g, a[r], b[r]);
                Vec::transpose4(a[0], a[1], a[2], a[3]);
                Vec::transpose4(b[0], b[1], b[2], b[3]);
#pragma GCC unroll 4
                for (int c = 0; c < 4; c++) {
                    X[4 * g + c] = Vec::bxor(X[4 * g + c], a[c]);
                    X[4 * g + 4 + c] = Vec::bxor(X[4 * g + 4 + c], b[c]);
                }
            }
        } else {
#pragma GCC unroll 8
            for (int g = 0; g < 8; g++) {
                v a = Vec::load_chunks(base, 0, 16 * g), b = Vec::load_chunks(base, 1, 16 * g);
                v c = Vec::load_chunks(base, 2, 16 * g), d = Vec::load_chunks(base, 3, 16 * g);
                Vec::transpose4(a, b, c, d);
                X[4 * g] = Vec::bxor(X[4 * g], a);
                X[4 * g + 1] = Vec::bxor(X[4 * g + 1], b);
                X[4 * g + 2] = Vec::bxor(X[4 * g + 2], c);
                X[4 * g + 3] = Vec::bxor(X[4 * g + 3], d);
            }
        }
    }

    // From which N on the write loop prefetches the rows it will write: a
    // vector type without the trait always does.
    static constexpr uint32_t prefetch_from = [] {
        if constexpr (requires { Vec::prefetch_writes_from; })
            return uint32_t(Vec::prefetch_writes_from);
        else
            return uint32_t(0);
    }();

    // Where the vector type has a Rows cursor, the write loop forms the
    // lanes' row addresses with a few vector operations rather than in L
    // scalar chains. The read loop keeps the scalar chains: its addresses
    // hang on X, and a vector form of them (with the conversions to 64
    // bits and a store and reload) was the longer path, 1% slower.
    static constexpr bool vector_rows = requires { typename Vec::Rows; };
    using Rows = typename lanes_rows<Vec, vector_rows>::type;

    // ROMix with r = 1: N writes of X to V, then N data-dependent reads.
    // Lane k keeps its row i in slot (i + k) mod N of its own region: the
    // regions are N * 128 bytes apart, a multiple of 4 KiB from N = 32 on,
    // so unskewed rows of the same index would all fall into the same
    // cache sets and evict one another while they are being written.
    __attribute__((noinline)) static void romix(v *X, unsigned char *V, uint32_t N)
    {
        const uint32_t wrap = N - 1;
        unsigned char *region[L];
        for (int k = 0; k < L; k++)
            region[k] = V + size_t(k) * N * 128;
        // Lane k's slot of row i.
        const auto slot = [&](int k, uint32_t i) { return region[k] + size_t((i + uint32_t(k)) & wrap) * 128; };
        unsigned char *base[L];
        [[maybe_unused]] Rows rows(V, N, 0), rows_ahead(V, N, 4);
        const bool prefetch = prefetch_from == 0 || N >= prefetch_from;
        for (uint32_t i = 0; i < N; i++) {
            if constexpr (vector_rows) {
                rows.get(base);
                rows.next();
            } else {
                for (int k = 0; k < L; k++)
                    base[k] = slot(k, i);
            }
            // Each lane's row four ahead, for writing: the hardware
            // prefetcher does not follow 16 streams at once (2-3% for 16
            // lanes, nothing either way for 8). See prefetch_writes_from.
            if (prefetch) {
                if constexpr (vector_rows) {
                    unsigned char *ahead[L];
                    rows_ahead.get(ahead);
                    rows_ahead.next();
                    for (int k = 0; k < L; k++) {
                        __builtin_prefetch(ahead[k], 1, 3);
                        __builtin_prefetch(ahead[k] + 64, 1, 3);
                    }
                } else {
                    for (int k = 0; k < L; k++) {
                        unsigned char *ahead = slot(k, i + 4);
                        __builtin_prefetch(ahead, 1, 3);
                        __builtin_prefetch(ahead + 64, 1, 3);
                    }
                }
            }
            // With the rotate instruction the store's shuffles go between
            // the first core's double rounds: issued all at once before
            // it, they held up its chain of dependent steps (16 lanes
            // 2-9% faster, 8 lanes 4%). With shifts for the rotates that
            // measured the same or slower.
            if constexpr (Vec::store_between_rounds) {
                xor_salsa8_between(X, X + 16, [&](int r) { store_quarter(base, X, r); });
            } else {
#pragma GCC unroll 4
                for (int q = 0; q < 4; q++)
                    store_quarter(base, X, q);
                xor_salsa8(X, X + 16);
            }
            xor_salsa8(X + 16, X);
        }
        const v mask = Vec::set1(N - 1);
        for (uint32_t i = 0; i < N; i++) {
            alignas(64) uint32_t j[L];
            Vec::storeu(j, Vec::band(X[16], mask));
            if constexpr (j_through_memory)
                asm("" : "+m"(j));  // the compiler must store j and load it back
            const unsigned char *entry[L];
            for (int k = 0; k < L; k++)
                entry[k] = slot(k, j[k]);
            xor_entry(X, entry);
            xor_salsa8(X, X + 16);
            xor_salsa8(X + 16, X);
        }
    }

    // The whole batch; see scrypt_lanes_fn.
    static void hash_lanes(const uint32_t *header, uint32_t first, uint32_t *hash, unsigned char *V,
                           uint32_t N)
    {
        const v nonce = Vec::add(Vec::set1(first), Vec::lane_index());
        v blk[16], midstate[8], key[8], inner[8], outer[8], salted[8], st[8];

        // Header words 0..15: shared by every lane.
        set_h(midstate);
        for (int i = 0; i < 16; i++)
            blk[i] = Vec::set1(header[i]);
        sha256(midstate, blk);

        // Key hash: the header's second block with its padding.
        for (int i = 0; i < 8; i++)
            key[i] = midstate[i];
        for (int i = 0; i < 3; i++)
            blk[i] = Vec::set1(header[16 + i]);
        blk[3] = nonce;
        blk[4] = Vec::set1(0x80000000);
        for (int i = 5; i < 15; i++)
            blk[i] = Vec::set1(0);
        blk[15] = Vec::set1(0x00000280);
        sha256(key, blk);

        // HMAC pad states.
        set_h(outer);
        for (int i = 0; i < 8; i++)
            blk[i] = Vec::bxor(key[i], Vec::set1(0x5c5c5c5c));
        for (int i = 8; i < 16; i++)
            blk[i] = Vec::set1(0x5c5c5c5c);
        sha256(outer, blk);
        set_h(inner);
        for (int i = 0; i < 8; i++)
            blk[i] = Vec::bxor(key[i], Vec::set1(0x36363636));
        for (int i = 8; i < 16; i++)
            blk[i] = Vec::set1(0x36363636);
        sha256(inner, blk);

        // PBKDF2 with the header as salt: 4 blocks of 8 words of X.
        for (int i = 0; i < 8; i++)
            salted[i] = inner[i];
        for (int i = 0; i < 16; i++)
            blk[i] = Vec::set1(header[i]);
        sha256(salted, blk);

        alignas(64) v X[32];
        for (int b = 1; b <= 4; b++) {
            for (int i = 0; i < 8; i++)
                st[i] = salted[i];
            for (int i = 0; i < 3; i++)
                blk[i] = Vec::set1(header[16 + i]);
            blk[3] = nonce;
            blk[4] = Vec::set1(uint32_t(b));
            blk[5] = Vec::set1(0x80000000);
            for (int i = 6; i < 15; i++)
                blk[i] = Vec::set1(0);
            blk[15] = Vec::set1(0x000004a0);
            sha256(st, blk);
            for (int i = 0; i < 8; i++)
                blk[i] = st[i];
            blk[8] = Vec::set1(0x80000000);
            for (int i = 9; i < 15; i++)
                blk[i] = Vec::set1(0);
            blk[15] = Vec::set1(0x00000300);
            for (int i = 0; i < 8; i++)
                st[i] = outer[i];
            sha256(st, blk);
            for (int i = 0; i < 8; i++)
                X[8 * (b - 1) + i] = Vec::bswap(st[i]);
        }

        romix(X, V, N);

        // Final PBKDF2 with X as salt: X read back as big-endian words.
        for (int i = 0; i < 16; i++)
            blk[i] = Vec::bswap(X[i]);
        sha256(inner, blk);
        for (int i = 0; i < 16; i++)
            blk[i] = Vec::bswap(X[16 + i]);
        sha256(inner, blk);
        blk[0] = Vec::set1(1);
        blk[1] = Vec::set1(0x80000000);
        for (int i = 2; i < 15; i++)
            blk[i] = Vec::set1(0);
        blk[15] = Vec::set1(0x00000620);
        sha256(inner, blk);
        for (int i = 0; i < 8; i++)
            blk[i] = inner[i];
        blk[8] = Vec::set1(0x80000000);
        for (int i = 9; i < 15; i++)
            blk[i] = Vec::set1(0);
        blk[15] = Vec::set1(0x00000300);
        sha256(outer, blk);

        alignas(64) uint32_t words[8][L];
        for (int i = 0; i < 8; i++)
            Vec::storeu(words[i], Vec::bswap(outer[i]));
        for (int k = 0; k < L; k++)
            for (int i = 0; i < 8; i++)
                hash[8 * k + i] = words[i][k];
    }
};

}  // namespace
