// Known-answer self-tests of the hash engines: an engine is used only
// when it passes its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "hash/engines.h"

namespace hash {

// Known-answer self-tests: fixed headers and targets with known winning
// nonces at many offsets from each call's start (every lane position of a
// multi-nonce engine must report one), hashes checked to the last bit,
// stop set on entry, max_nonce below the first nonce and ranges ending at
// 0xFFFFFFFF. nullopt when the engine passed, else why it failed.
std::optional<std::string> selftest(const Sha256dEngine &e);
std::optional<std::string> selftest(const ScryptEngine &e);

// The header of a self-test (and of the timed trial of the engines) made
// from a seed: 19 words of xorshift32, nonce 0 and SHA-256 padding.
void seeded_header(uint32_t *data, uint32_t seed);

}  // namespace hash
