// Share statistics: the verdict counts and the miners' measured rates,
// under one lock that is never held with another.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "source/source.h"
#include "util/log_gate.h"

namespace mining {

// One pool's share counts.
struct PoolCounts {
    uint64_t accepted = 0, rejected = 0, stale = 0, dropped = 0;
};

// A rate in hash/s as khash/s text: "%.0f" from 1e6 hash/s up, else "%.2f".
std::string format_khash(double rate);

// Whether a rejection reason says the share's hash missed the pool's
// target ("Low difficulty share", "high-hash", "above target" and the like).
bool low_difficulty_reason(std::string_view reason);

class ShareStats {
public:
    // A miner out of a scan this long is shown with a rate of 0: it waits
    // for work, for a pool or for room in the backlog, and its last rate
    // says nothing of now. Shorter gaps (a renewal, a take-over) are how
    // mining goes and leave the rate standing.
    static constexpr double kIdleAfter = 3.0;

    // algo: how -a is named in the hint about low-difficulty rejections.
    explicit ShareStats(int threads, std::string algo = "scrypt")
        : threads_(static_cast<size_t>(threads)), algo_(std::move(algo))
    {
    }

    // The last measured rate of miner id (hash/s); 0 until one was measured.
    void set_rate(int id, double rate);
    double rate(int id) const;
    // The sum of all rates, once every miner has one (the benchmark total).
    std::optional<double> total_when_all_rated() const;

    // Miner id begins a scan, or ends one at now (util::mono_time()).
    void scan_started(int id);
    void scan_ended(int id, double now);
    // Hashes done so far, by every miner together; added as they are done.
    void add_hashes(uint64_t n);
    uint64_t hashes() const;

    // The measured rates, as the share line and the benchmark use them.
    std::vector<double> rates() const;
    // The rates as seen at now: 0 for a miner that has been out of a scan
    // for kIdleAfter seconds or more.
    std::vector<double> rates_at(double now) const;

    // Counts one verdict of pool (0-based) and logs "accepted: %lu/%lu
    // (%.2f%%), %s khash/s %s" with the totals of every pool and the sum of
    // the rates; under -D a reason that came with it follows as "DEBUG:
    // reject reason: %s", through util::printable (the server chose it).
    // A rejection's reason is also logged at warning level, "pool N rejected
    // a share: REASON", at most once a minute for each pool and reason; the
    // third low-difficulty rejection of a pool in a row adds one hint that
    // the pool may use another algorithm (once per such run).
    void share_result(unsigned pool, source::Verdict verdict, std::optional<std::string_view> reason);
    // A share of pool not sent: stale work, or dropped with its pool.
    void share_discarded(unsigned pool, source::Discard why);
    uint64_t accepted() const;
    uint64_t rejected() const;
    // Counts per pool index (as far as any pool was counted).
    std::vector<PoolCounts> pools() const;
    // util::mono_time() of the last verdict, of the last acceptance and of
    // the last rejection; nullopt before the first.
    struct Verdicts {
        std::optional<double> any, accepted, rejected;
    };
    Verdicts last_verdicts() const;

private:
    PoolCounts &pool_counts(unsigned pool);  // mutex_ held

    struct Thread {
        double rate = 0;
        bool scanning = false;
        double left = 0;  // when its last scan ended
    };

    mutable std::mutex mutex_;
    std::vector<Thread> threads_;
    uint64_t hashes_ = 0;
    uint64_t accepted_ = 0;
    uint64_t rejected_ = 0;
    std::vector<PoolCounts> pools_;
    Verdicts last_;
    const std::string algo_;
    util::LogGate reasons_{60};
    std::vector<unsigned> low_runs_;  // by pool: low-difficulty rejections in a row
};

}  // namespace mining
