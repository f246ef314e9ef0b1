// The double SHA-256 of the decoders (txids, Merkle nodes, Base58
// checksums), kept in one place inside work/.
#pragma once

#include <array>
#include <span>

namespace work::detail {

using Hash32 = std::array<unsigned char, 32>;

// SHA-256(SHA-256(in)), in the standard byte order.
Hash32 sha256d(std::span<const unsigned char> in);

// The parent of two Merkle nodes: sha256d of their 64 bytes.
Hash32 sha256d_pair(const Hash32 &left, const Hash32 &right);

}  // namespace work::detail
