// Salsa20/8 on the widest registers (salsa_ceiling.cpp): n block mixes of
// one or two independent groups of lanes, registers only. Call only where
// the CPU has the width's instructions.
#pragma once

#include <cstdint>

uint64_t salsa_zmm(uint64_t n);         // AVX-512F, one group of 16 lanes
uint64_t salsa_zmm_x2(uint64_t n);      // AVX-512F, two groups of 16
uint64_t salsa_ymm(uint64_t n);         // AVX2, one group of 8
uint64_t salsa_ymm_x2(uint64_t n);      // AVX2, two groups of 8
uint64_t salsa_xmm(uint64_t n);         // SSE2, one group of 4
uint64_t salsa_ymm_rotate(uint64_t n);  // AVX-512VL: 8 lanes with the rotate
