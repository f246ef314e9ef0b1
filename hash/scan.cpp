// The algorithms' names and the reference hash of one header.
#include "hash/scan.h"

#include <vector>

#include "hash/scan_internal.h"

namespace hash {

const char *algo_name(Algo a)
{
    return a == Algo::sha256d ? "sha256d" : "scrypt";
}

void header_hash(Algo a, std::span<const uint32_t, 32> data, int N, std::span<uint32_t, 8> out)
{
    if (a == Algo::sha256d) {
        sha256d_full(out.data(), data.data());
        return;
    }
    // Once per hit: a scratchpad of its own is cheap enough here.
    std::vector<uint32_t> V(size_t(N) * 32);
    scrypt_header_hash(out.data(), data.data(), V.data(), uint32_t(N));
}

}  // namespace hash
