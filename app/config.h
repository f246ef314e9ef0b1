// The whole configuration, as one value built from the command line and
// the configuration file before anything starts (app::parse_command_line);
// each component gets its own part by const&. Settings that several parts
// need are copied into each of them (net into every pool's net, with the
// pool's own --cert and -x; algorithm, retries and retry pause into every
// pool and mining; benchmark into mining).
#pragma once

#include <string>
#include <vector>

#include "api/server.h"
#include "mining/mining.h"
#include "net/connection.h"
#include "source/pools.h"
#include "util/log.h"

namespace app {

struct Config {
    util::LogSettings log;        // -S, -D, -P
    net::ConnectionSettings net;  // -x, --cert, -T, --no-redirect before the first -o (defaults of every pool)
    source::PoolsConfig pools;    // every -o with its own -u/-p/-O/--cert/-x; empty only in benchmark mode
    mining::MiningConfig mining;
    api::ApiSettings api;         // --api-bind, --api-token
    bool background = false;      // -B
    bool benchmark = false;       // --benchmark
    int summary_interval = 600;   // --summary-interval seconds; 0: no summary lines
    // Said while parsing, logged by main once the logger is set up (so
    // that they go where -S sends the log, wherever it was given).
    std::vector<std::string> warnings;
};

}  // namespace app
