// One log line per key per period (see util/log_gate.h).
#include "util/log_gate.h"

namespace util {

bool LogGate::admit(const std::string &key, double now)
{
    auto it = last_.find(key);
    if (it != last_.end()) {
        if (now - it->second < period_)
            return false;
        it->second = now;
        return true;
    }
    if (last_.size() >= capacity_) {
        // Only keys still within their period need remembering.
        std::erase_if(last_, [&](const auto &entry) { return now - entry.second >= period_; });
        if (last_.size() >= capacity_)
            return false;
    }
    last_.emplace(key, now);
    return true;
}

}  // namespace util
