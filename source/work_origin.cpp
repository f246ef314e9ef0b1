// The lines that say where the work comes from (see source/work_origin.h).
#include "source/work_origin.h"

#include "util/log.h"
#include "util/printable.h"

namespace source {

std::string shown_url(const std::string &url)
{
    std::string out = url;
    const size_t scheme_end = out.find("://");
    const size_t authority = scheme_end == std::string::npos ? 0 : scheme_end + 3;
    const size_t end = out.find('/', authority);
    // The search runs backwards from the first slash after the authority, so an '@' in the path is
    // not taken for the end of the credentials, and a password that itself holds an '@' goes out
    // whole.
    const size_t at = out.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at != std::string::npos && at >= authority)
        out.erase(authority, at + 1 - authority);
    return util::printable(out);
}

void WorkOrigin::report(unsigned pool, const std::string &url, std::optional<double> difficulty)
{
    std::lock_guard lock(mutex_);
    // An empty pool_ differs from every number, so the first report is logged even for pool 0 with
    // an empty URL.
    if (pool_ != pool || url_ != url) {
        const std::string shown = shown_url(url);
        if (difficulty)
            applog(LOG_INFO, "mining on pool %u (%s), Stratum difficulty %g", pool + 1, shown.c_str(), *difficulty);
        else
            applog(LOG_INFO, "mining on pool %u (%s)", pool + 1, shown.c_str());
    } else if (difficulty && difficulty_ && *difficulty != *difficulty_) {
        applog(LOG_INFO, "pool %u: Stratum difficulty %g (was %g)", pool + 1, *difficulty, *difficulty_);
    }
    // Stored on every call, logged or not, so the next call compares with the latest report. A
    // report without a difficulty clears the old one, and the next difficulty from the same pool
    // and URL is then not logged as a change.
    pool_ = pool;
    url_ = url;
    difficulty_ = difficulty;
}

}  // namespace source
