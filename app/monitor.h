// The monitoring endpoint's figures, gathered at each request from the
// miners, the pool list and what was chosen at start.
#pragma once

#include "api/figures.h"
#include "app/config.h"
#include "hash/engine_choice.h"
#include "mining/mining.h"
#include "source/pools.h"

namespace app {

class Monitor {
public:
    // Everything given outlives the object; pools may be null (benchmark).
    Monitor(const Config &cfg, const hash::EngineChoice &engines, const mining::Mining &mining,
            const source::Pools *pools);
    // Any thread.
    api::Figures figures() const;

private:
    const Config &cfg_;
    const mining::Mining &mining_;
    const source::Pools *pools_;
    std::vector<std::string> engines_;
    double started_;  // util::mono_time()
};

}  // namespace app
