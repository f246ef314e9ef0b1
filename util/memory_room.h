// How much more memory this process may take, read from the system: what
// a caller sizes large buffers by before asking for them.
#pragma once

#include <cstdint>
#include <string>

namespace util {

// Bytes, UINT64_MAX where the system sets no bound or it cannot be read.
struct MemoryRoom {
    uint64_t available = UINT64_MAX;      // MemAvailable of /proc/meminfo
    uint64_t address_space = UINT64_MAX;  // the soft RLIMIT_AS less the process's address space now
    uint64_t cgroup = UINT64_MAX;         // the tightest memory cgroup limit above the process, less its usage

    uint64_t least() const;
};

MemoryRoom memory_room();

// The room under the memory cgroups that self_cgroup (the text of
// /proc/self/cgroup) names, in the hierarchies mounted under sys
// ("/sys/fs/cgroup": version 2 there or in its "unified", version 1 in its
// "memory"): at every level from the process's cgroup up, the limit less
// the usage; the least of them, UINT64_MAX when none is set.
uint64_t cgroup_room(const std::string &self_cgroup, const std::string &sys);

}  // namespace util
