// Where the miners' work comes from, told to the operator: one line when
// it starts coming from another pool or URL (at start, after a fail-over,
// a switch to Stratum or a reconnection elsewhere), and one when a Stratum
// pool's difficulty changes.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace source {

class WorkOrigin {
public:
    // Any thread, after work from pool (0-based) at url was installed;
    // difficulty: the Stratum job's, none over HTTP. Logs at info level
    // "mining on pool N (URL)" (with ", Stratum difficulty D") when pool or
    // URL differ from the last report, else "pool N: Stratum difficulty D
    // (was E)" when only the difficulty changed. Credentials in the URL
    // are not shown.
    void report(unsigned pool, const std::string &url, std::optional<double> difficulty);

private:
    std::mutex mutex_;  // a leaf: only the logger's is taken inside it
    std::optional<unsigned> pool_;
    std::string url_;
    std::optional<double> difficulty_;
};

// url with a "user:password@" after its scheme taken out, fit for a log line.
std::string shown_url(const std::string &url);

}  // namespace source
