// A Stratum job: parsed from "mining.notify", turned into work. Pure.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <jansson.h>

#include "hash/scan.h"
#include "work/work.h"

namespace work {

// What a subscription gave.
struct StratumSessionIds {
    std::vector<unsigned char> extranonce1;
    size_t extranonce2_size = 0;
    // Counts subscriptions that changed extranonce1 or extranonce2_size (a
    // resumed session keeps its number).
    unsigned session = 0;
};

struct StratumJob {
    std::string job_id;
    std::array<unsigned char, 32> prev_hash{};  // bytes as sent
    std::vector<unsigned char> coinbase;  // coinb1 | extranonce1 | extranonce2 | coinb2
    size_t extranonce2_offset = 0;        // where extranonce2 starts in coinbase
    std::vector<std::array<unsigned char, 32>> merkle_branch;
    std::array<unsigned char, 4> version{}, nbits{}, ntime{};  // bytes as sent
    bool clean_jobs = false;
    double difficulty = 1.0;              // in force for this job
    // The session values the coinbase was laid out with.
    std::vector<unsigned char> extranonce1;
    size_t extranonce2_size = 0;
};

// The params array of "mining.notify", laid out for session s; nullopt
// after logging why ("Stratum notify: invalid parameters..." and the like).
// Logged at error level:
//   a missing string member       "Stratum notify: invalid parameters"
//   a text that does not decode   "Stratum notify: invalid parameters: %s does not decode, job %s refused"
//                                 (prevhash, coinb1, coinb2, version, nbits or ntime; the id filtered)
//   a branch entry not 32 bytes   "Stratum notify: invalid Merkle branch: it does not decode, job %s refused"
// params[4] not an array is refused without a line. extranonce2 starts at
// zero (see the overload below).
std::optional<StratumJob> parse_notify(const json_t *params, const StratumSessionIds &s, double difficulty);

// As above; when previous is the same job id laid out with the same
// extranonce2_size, the new job continues previous's extranonce2 counter
// (a repeated notification of one job must not hand out the same
// extranonce2 again). previous may be null.
std::optional<StratumJob> parse_notify(const json_t *params, const StratumSessionIds &s, double difficulty,
                                       const StratumJob *previous);

// Whether the job was laid out for this session: after a subscription that
// changed extranonce1 or extranonce2_size its extranonce2 no longer lies
// where the session says.
bool job_fits_session(const StratumJob &job, const StratumSessionIds &s);

// The work of the job with its current extranonce2, which is then advanced
// (a little-endian counter: consecutive calls get consecutive values);
// share target from the difficulty (divided by 65536 for scrypt). Logs the
// -D line "DEBUG: job_id='%s' extranonce2=%s ntime=%08x". The work's
// submission is a StratumShare of the job id, the extranonce2 used and
// session; height 0.
Work job_to_work(StratumJob &job, unsigned session, hash::Algo algo);

}  // namespace work
