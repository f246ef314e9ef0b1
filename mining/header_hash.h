// The reference hash of one header, as the hash layer is to offer it
// (declared here until its header carries it).
#pragma once

#include <cstdint>
#include <span>

#include "hash/scan.h"

namespace hash {
void header_hash(Algo algo, std::span<const uint32_t, 32> data, int N, std::span<uint32_t, 8> out);
}  // namespace hash
