// SHA-256d nonce scanner on the SHA extensions, two nonces side by side; the
// kernel is in sha256d_shani_core.h. Compiled with -msha -msse4.1 only (see
// sha256d_engines.cmake); chosen at run time by the timed trial.
#include "hash/engine_list.h"

#include "hash/sha256d_shani_core.h"

namespace hash {

bool scan_sha256d_shani(Header data, Target target, uint32_t max_nonce,
                        const std::atomic<bool> &stop, uint64_t &hashes_done)
{
    return shani_scanhash<2>(data, target, max_nonce, stop, hashes_done);
}

}  // namespace hash
