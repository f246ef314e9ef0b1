// scrypt(N,1,1) with AVX2: eight nonces side by side, one per 32-bit
// element of each 256-bit vector.
#include "hash/engine_list.h"
#include "hash/scrypt_lanes.h"

#include "hash/scrypt_lanes_ymm.h"
#include "hash/scrypt_lanes_core.h"

void scrypt_avx2_hash_lanes(const uint32_t *header, uint32_t first, uint32_t *hash, unsigned char *V,
                            uint32_t N)
{
    lanes_core<vec_ymm>::hash_lanes(header, first, hash, V, N);
}

int scanhash_scrypt_avx2(int thr_id, uint32_t *data, unsigned char *scratchpad, const uint32_t *target,
                         uint32_t max_nonce, uint64_t *hashes_done, int N)
{
    return scrypt_lanes_scan(thr_id, data, scratchpad, target, max_nonce, hashes_done, N,
                             SCRYPT_AVX2_LANES, scrypt_avx2_hash_lanes);
}
