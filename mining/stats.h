// Share statistics: the verdict counts and the miners' measured rates,
// under one lock that is never held with another.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mining {

// A rate in hash/s as khash/s text: "%.0f" from 1e6 hash/s up, else "%.2f".
std::string format_khash(double rate);

class ShareStats {
public:
    explicit ShareStats(int threads) : rates_(static_cast<size_t>(threads), 0.0) {}

    // The last measured rate of miner id (hash/s); 0 until one was measured.
    void set_rate(int id, double rate);
    double rate(int id) const;
    // The sum of all rates, once every miner has one (the benchmark total).
    std::optional<double> total_when_all_rated() const;

    // Counts one verdict and logs "accepted: %lu/%lu (%.2f%%), %s khash/s
    // %s" with the sum of the rates; under -D a reason that came with it
    // follows as "DEBUG: reject reason: %s", through util::printable (the
    // server chose it). reason may be null.
    void share_result(bool accepted, const char *reason);
    uint64_t accepted() const;
    uint64_t rejected() const;

private:
    mutable std::mutex mutex_;
    std::vector<double> rates_;
    uint64_t accepted_ = 0;
    uint64_t rejected_ = 0;
};

}  // namespace mining
