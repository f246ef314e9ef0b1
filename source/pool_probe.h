// One try of a pool that is not mined on: would it give work now? Used by
// the pool list's rechecks, on its own connection, so that the active
// pool's is never disturbed.
#pragma once

#include <atomic>
#include <memory>

#include "source/source.h"

namespace source {

class PoolProbe {
public:
    explicit PoolProbe(const SourceConfig &cfg);
    ~PoolProbe();
    PoolProbe(const PoolProbe &) = delete;
    PoolProbe &operator=(const PoolProbe &) = delete;

    // Blocks: an HTTP server must answer a work request with usable work; a
    // Stratum pool must take a connection, a subscription and the
    // authorization, and send a job within stratum_job_limit seconds of its
    // verdict. One try, no retries.
    bool run();
    // Any thread: a run under way ends soon, failed.
    void cancel();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace source
