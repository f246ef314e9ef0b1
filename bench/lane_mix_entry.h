// The lane engines' SHA-256d mix on each register width (lane_mix.h): n
// nonces in every lane of `states` (1..4) independent states. Call only
// where the CPU has the width's instructions.
#pragma once

#include <cstdint>

uint64_t lane_mix_zmm(uint64_t n, int states);  // AVX-512F, 16 lanes
uint64_t lane_mix_ymm(uint64_t n, int states);  // AVX2, 8 lanes
uint64_t lane_mix_xmm(uint64_t n, int states);  // SSE4.1, 4 lanes
