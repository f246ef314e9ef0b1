#include "hash/scrypt_fit.h"

namespace hash {

int scrypt_lanes_that_fit(int N, ScryptMemory memory)
{
    constexpr int most = 1024;
    constexpr uint64_t MiB = uint64_t(1) << 20;
    if (N < 1 || memory.threads < 1)
        return most;
    const uint64_t threads = uint64_t(memory.threads);
    const uint64_t reserve = 64 * MiB + threads * 16 * MiB;
    if (memory.room <= reserve)
        return 0;
    const uint64_t usable = (memory.room - reserve) / 4 * 3;
    const uint64_t lane_bytes = uint64_t(N) * 128 * threads;  // N < 2^31, threads < 2^31: no overflow
    const uint64_t lanes = usable / lane_bytes;
    return lanes < uint64_t(most) ? int(lanes) : most;
}

}  // namespace hash
