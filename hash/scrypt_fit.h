// How many scrypt lanes per miner thread the memory holds. Pure
// arithmetic: the caller reads the memory (util/memory_room.h) and hands
// the figure down.
#pragma once

#include <cstdint>

namespace hash {

// The memory the scrypt scratchpads of all miner threads may take from.
struct ScryptMemory {
    int threads = 1;
    uint64_t room = UINT64_MAX;  // bytes the process may still take
};

// The most lanes per thread whose scratchpads (N * 128 bytes a lane) fit
// for all threads with room to spare: 64 MiB and 16 MiB per thread (its
// stack and heap) are kept for the rest of the process, and of what
// remains the scratchpads take at most three quarters. 0 when not even one
// lane fits; at most 1024.
int scrypt_lanes_that_fit(int N, ScryptMemory memory);

}  // namespace hash
