// What the monitoring endpoint shows: one plain value, filled by app/ from
// the miners and the pools at each request. Nothing in it is a secret: pool
// URLs have their credentials taken out before they get here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace api {

struct PoolFigures {
    std::string url;      // as configured, without credentials
    bool active = false;  // the pool mined on now
    bool up = false;      // the last contact with it worked
    uint64_t accepted = 0, rejected = 0, stale = 0, dropped = 0;
    std::optional<double> difficulty;  // share difficulty of its Stratum job in use; none otherwise
};

struct Figures {
    std::string version;                // OREHOUND_VERSION
    std::string algo;                   // "scrypt", "scrypt:N" or "sha256d"
    std::vector<std::string> engines;   // the engine names in use
    double uptime = 0;                  // seconds since start
    std::vector<double> thread_rates;   // hash/s per miner thread; 0 until measured and while it waits
    uint64_t hashes = 0;                // hashes done so far, every thread together
    double difficulty = 0;              // current share difficulty; 0: no work yet
    std::string target;                 // current share target, 64 hex digits, most significant first; empty: none
    std::vector<PoolFigures> pools;     // in configured order
    uint64_t switches = 0;              // pool switches so far
    std::optional<double> last_share_age;     // seconds since the last share verdict
    std::optional<double> last_accepted_age;  // seconds since the last accepted share
    std::optional<double> last_rejected_age;  // seconds since the last rejected share
    std::optional<double> last_job_age;    // seconds since the current work was renewed
};

}  // namespace api
