/*
 * Wraps hash::sha256d to return its digest by value, and hashes a node pair by joining both into
 * one 64-byte buffer.
 */
#include "work/digest.h"

#include <cstring>

#include "hash/sha256.h"

namespace work::detail {

Hash32 sha256d(std::span<const unsigned char> in)
{
    Hash32 out;
    hash::sha256d(in, out);
    return out;
}

Hash32 sha256d_pair(const Hash32 &left, const Hash32 &right)
{
    unsigned char buf[64];
    std::memcpy(buf, left.data(), 32);
    std::memcpy(buf + 32, right.data(), 32);
    return sha256d(buf);
}

}  // namespace work::detail
