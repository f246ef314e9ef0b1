// A gate for repeated log lines: one line per distinct key per period, so
// that a server repeating itself cannot flood the log.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace util {

class LogGate {
public:
    // period: seconds between two lines of one key. At most capacity keys
    // are remembered; when that many were let through within the last
    // period, a new key waits until one of them is older.
    explicit LogGate(double period, size_t capacity = 256) : period_(period), capacity_(capacity) {}

    // Whether a line of key may be logged at now (a util::mono_time()
    // reading); counts it as logged when it may. Not locked: the caller
    // guards it.
    bool admit(const std::string &key, double now);

private:
    const double period_;
    const size_t capacity_;
    std::map<std::string, double> last_;  // key -> when its last line was let through
};

}  // namespace util
