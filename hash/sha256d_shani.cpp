// SHA-256d nonce scanner on the SHA extensions, two nonces side by side; the
// kernel is in sha256d_shani_core.h. Compiled with -msha -msse4.1 only (see
// sha256d_engines.cmake); selected at run time by
// sha256d_shani_supported() and the timed trial.
#include "hash/engine_list.h"

#include "hash/cpu_features.h"
#include "hash/sha256d_shani_core.h"

int scanhash_sha256d_shani(int thr_id, uint32_t *data, const uint32_t *target, uint32_t max_nonce,
                           uint64_t *hashes_done)
{
    return shani_scanhash<2>(thr_id, data, target, max_nonce, hashes_done);
}

bool sha256d_shani_supported()
{
    return cpu_has(CPU_SHA | CPU_SSE41);
}
