// The whole configuration, as one value built from the command line and
// the configuration file before anything starts (app::parse_command_line);
// each component gets its own part by const&. Settings that several parts
// need are copied into each of them (net into source.net; algorithm,
// retries and retry pause into source and mining; benchmark into mining).
#pragma once

#include "mining/mining.h"
#include "net/connection.h"
#include "source/source.h"
#include "util/log.h"

namespace app {

struct Config {
    util::LogSettings log;        // -S, -D, -P
    net::ConnectionSettings net;  // -x, --cert, -T, --no-redirect (copied into source.net)
    source::SourceConfig source;
    mining::MiningConfig mining;
    bool background = false;      // -B
    bool benchmark = false;       // --benchmark
};

}  // namespace app
