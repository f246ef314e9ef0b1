// Bitcoin transaction bytes: the compact size, little-endian fields, and
// the shape of one serialised transaction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace work {

// Bitcoin compact size of n appended to out.
void varint_append(std::vector<unsigned char> &out, uint64_t n);

namespace detail {

using Bytes = std::vector<unsigned char>;

// The head of a witness commitment output's script (BIP 141): OP_RETURN,
// push 36, tag.
inline constexpr unsigned char commitment_head[6] = {0x6a, 0x24, 0xaa, 0x21, 0xa9, 0xed};

// v in its lowest `bytes` bytes, least significant first.
void put_le(Bytes &out, uint64_t v, int bytes);

// The parts of a server coinbase that decide its serialisation.
struct TxShape {
    bool witness = false;     // sent with marker and flag (BIP 144)
    size_t wit_start = 0;     // its witness section, when sent with one
    size_t wit_end = 0;
    bool commitment = false;  // an output carries a witness commitment
};

// nullopt when b is not exactly one transaction.
std::optional<TxShape> tx_shape_of(std::span<const unsigned char> b);

}  // namespace detail

}  // namespace work
