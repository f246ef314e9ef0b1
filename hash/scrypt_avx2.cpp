// scrypt(N,1,1) with AVX2: eight nonces side by side, one per 32-bit
// element of each 256-bit vector.
#include "hash/engine_list.h"
#include "hash/scrypt_lanes.h"

#include "hash/scrypt_lanes_ymm.h"
#include "hash/scrypt_lanes_core.h"

namespace hash {

void scrypt_avx2_hash_lanes(const uint32_t *header, uint32_t first, uint32_t *hash, unsigned char *V,
                            uint32_t N)
{
    lanes_core<vec_ymm>::hash_lanes(header, first, hash, V, N);
}

bool scan_scrypt_avx2(Header data, Target target, uint32_t max_nonce, const std::atomic<bool> &stop,
                      uint64_t &hashes_done, unsigned char *scratch, int N)
{
    return scrypt_lanes_scan(data, target, max_nonce, stop, hashes_done, scratch, N, SCRYPT_AVX2_LANES,
                             scrypt_avx2_hash_lanes);
}

}  // namespace hash
