// Scrypt scratchpads, one per miner thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "hash/engines.h"

namespace hash {

// One thread's scrypt scratchpad for engine e and N: lanes * N * 128
// bytes, 64-byte aligned (from 2 MiB on: 2 MiB aligned and marked for
// huge pages, where the system gives them), released by the destructor.
// Move-only.
class ScryptScratch {
public:
    // nullopt when the memory cannot be had (or N < 2): never aborts, also
    // under an allocator that returns null for a huge request.
    static std::optional<ScryptScratch> allocate(const ScryptEngine &e, int N);
    unsigned char *data() const { return data_.get(); }
    size_t size() const { return size_; }

private:
    struct Free { void operator()(unsigned char *p) const; };
    std::unique_ptr<unsigned char, Free> data_;
    size_t size_ = 0;
};

}  // namespace hash
