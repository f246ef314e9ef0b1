// The figures the endpoint's tests render and serve: a run with two pools
// (one of them with a URL as hostile as a command line can make one), and a
// run that has mined nothing yet.
#pragma once

#include <optional>
#include <string>

#include "api/figures.h"

inline const std::string kTarget = "00000000ffff0000000000000000000000000000000000000000000000000000";
// A URL as hostile as a command line can make one: each byte here must
// reach both formats escaped, never as a quote ending the value or a new
// line starting a forged sample.
inline const std::string kOddUrl = "http://h:1/a\"b\\c\nd";

inline api::Figures sample()
{
    api::Figures f;
    f.version = "2.5.1";
    f.algo = "scrypt";
    f.engines = {"generic", "sse2"};
    f.uptime = 12.5;
    f.thread_rates = {1000.5, 2000.25};
    f.hashes = 123456789012;
    f.difficulty = 0.5;
    f.target = kTarget;
    f.pools = {{"stratum+tcp://pool.example:3333", false, true, 1, 2, 3, 4, 16.0},
               {kOddUrl, true, false, 7, 0, 0, 0, std::nullopt}};
    f.switches = 3;
    f.last_share_age = 4.25;
    f.last_accepted_age = 600.5;
    f.last_rejected_age = 4.25;
    f.last_job_age = std::nullopt;
    return f;
}

// Nothing mined on yet: no work, no verdict, no pool.
inline api::Figures idle()
{
    api::Figures f;
    f.version = "2.5.1";
    f.algo = "sha256d";
    return f;
}
