// The mix of vector operations a midstate SHA-256d nonce needs at least in
// one lane of a lane engine, issued for G independent states so that the
// vector units' throughput and not one round's dependency chain bounds it
// (the counts are in bench_ceiling.cpp's header comment). Included only by
// lane_mix_{zmm,ymm,xmm}.cpp, each compiled with its own instruction-set
// flags, so everything here has internal linkage.
//
// V supplies T, C, load(const C &), add, xor3, ch, ror<n>, shr<n> and
// maj(a, b, c, bc), where bc holds b ^ c on entry and a ^ b on return when
// the ISA has no three-input logic (Maj as b ^ ((a ^ b) & (b ^ c)), the
// a ^ b of one round being the b ^ c of the next).
#pragma once

#include <cstdint>
#include <utility>

#include "hash/sha256_core.h"

namespace {
namespace lane_mix {

constexpr int blocks = 15;  // of 8 rounds: 120 per nonce
constexpr int table_size = 8 * blocks + 2 * 8;  // round constants, then the other addends

template <class V, int G>
struct mix {
    using T = typename V::T;
    using C = typename V::C;
    struct state {
        T s[8];
        T bc;
    };

    [[gnu::always_inline]] static T S0(T x) { return V::xor3(V::template ror<2>(x), V::template ror<13>(x), V::template ror<22>(x)); }
    [[gnu::always_inline]] static T S1(T x) { return V::xor3(V::template ror<6>(x), V::template ror<11>(x), V::template ror<25>(x)); }
    [[gnu::always_inline]] static T s0(T x) { return V::xor3(V::template ror<7>(x), V::template ror<18>(x), V::template shr<3>(x)); }
    [[gnu::always_inline]] static T s1(T x) { return V::xor3(V::template ror<17>(x), V::template ror<19>(x), V::template shr<10>(x)); }

    // Round r of a block. Every block's rounds issue 10 small sigmas and
    // 22 additions beside the rounds' own; the last block issues the other
    // 6 and 7 of a nonce's 156 and 337, and its last four rounds compute
    // only the new e, as the second hash's rounds 57..60 do. The sigmas
    // take words of the state that the round's chain does not wait for
    // (an engine's schedule runs ahead of its rounds), and their sum joins
    // the round through K + W.
    template <int r, bool last>
    [[gnu::always_inline]] static void round(state &st, const C *k, const C *x)
    {
        constexpr int nsig = 1 + (r < 2) + (last && r < 6);
        constexpr int nadd = 2 + (r < 6) + (last && r < 6) + (last && r < 7);
        constexpr bool full = !(last && r >= 4);
        constexpr int a = (8 - r) & 7;
        T &A = st.s[a], &B = st.s[(a + 1) & 7], &Cw = st.s[(a + 2) & 7], &D = st.s[(a + 3) & 7];
        T &E = st.s[(a + 4) & 7], &F = st.s[(a + 5) & 7], &Gw = st.s[(a + 6) & 7], &H = st.s[(a + 7) & 7];
        T w = s0(H);
        if constexpr (nsig > 1)
            w = V::add(w, s1(D));
        if constexpr (nsig > 2)
            w = V::add(w, s0(Cw));
        for (int i = 0; i < nadd - nsig; ++i)
            w = V::add(w, V::load(x[2 * r + i]));
        const T kw = V::add(w, V::load(k[r]));  // K + W
        // t1 = h + K + W + Ch(e, f, g) + Sigma1(e); e' = d + t1; a' = t1 +
        // Maj(a, b, c) + Sigma0(a): six additions, none to spare.
        const T t1 = V::add(V::add(V::add(H, kw), V::ch(E, F, Gw)), S1(E));
        D = V::add(D, t1);
        if constexpr (full)
            H = V::add(V::add(t1, V::maj(A, B, Cw, st.bc)), S0(A));
    }

    template <bool last, int... R>
    [[gnu::always_inline]] static void block(state (&st)[G], const C *k, const C *x, std::integer_sequence<int, R...>)
    {
        (
            [&] {
                for (int g = 0; g < G; ++g)
                    round<R, last>(st[g], k, x);
            }(),
            ...);
    }

    // n nonces in every lane of each of the G states.
    [[gnu::always_inline]] static uint64_t run(uint64_t n, const C *table)
    {
        state st[G];
        for (int g = 0; g < G; ++g) {
            for (int i = 0; i < 8; ++i)
                st[g].s[i] = V::load(table[8 * g + i]);
            st[g].bc = V::load(table[8 * g + 8]);
        }
        const C *x = table + 8 * blocks;
        for (uint64_t it = 0; it < n; ++it) {
#pragma GCC unroll 1
            for (int b = 0; b < blocks - 1; ++b)
                block<false>(st, table + 8 * b, x, std::make_integer_sequence<int, 8>{});
            block<true>(st, table + 8 * (blocks - 1), x, std::make_integer_sequence<int, 8>{});
        }
        T s = st[0].s[0];
        for (int g = 0; g < G; ++g)
            for (int i = 0; i < 8; ++i)
                s = V::add(s, st[g].s[i]);
        return V::first(s);
    }
};

}  // namespace lane_mix
}  // namespace

namespace {
namespace lane_mix {

// The table the mix reads its constants from, in V's form.
template <class V>
struct table {
    typename V::C v[table_size];
    table()
    {
        for (int i = 0; i < table_size; ++i)
            v[i] = V::make(i < 8 * blocks ? sha256_k[i & 63] : 0x9e3779b9u * uint32_t(i));
    }
};

// The mix on `states` (1..4) independent states: n nonces in each lane of each.
template <class V>
uint64_t run(uint64_t n, int states)
{
    static const table<V> t;
    switch (states) {
    case 1: return mix<V, 1>::run(n, t.v);
    case 2: return mix<V, 2>::run(n, t.v);
    case 3: return mix<V, 3>::run(n, t.v);
    case 4: return mix<V, 4>::run(n, t.v);
    case 5: return mix<V, 5>::run(n, t.v);
    default: return mix<V, 6>::run(n, t.v);
    }
}

}  // namespace lane_mix
}  // namespace
