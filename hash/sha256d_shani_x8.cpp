// SHA-256d nonce scanner on the SHA extensions, eight nonces side by side,
// for SHA units whose round instruction starts more often than four
// chains of them can issue it: on a Zen 5 processor, where four in flight
// wait on its latency, eight reach 31 M nonces/s against 28 (the kernel,
// sha256d_shani_core.h, spills a few registers with eight, less than it
// gains). Compiled with -msha -msse4.1 only (see sha256d_engines.cmake);
// chosen at run time by the timed trial.
#include "hash/engine_list.h"

#include "hash/sha256d_shani_core.h"

namespace hash {

bool scan_sha256d_shani_x8(Header data, Target target, uint32_t max_nonce,
                           const std::atomic<bool> &stop, uint64_t &hashes_done)
{
    return shani_scanhash<8>(data, target, max_nonce, stop, hashes_done);
}

}  // namespace hash
