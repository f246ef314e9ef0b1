// bench_threads: every engine this CPU runs, at each thread count from 1
// to the number of online processors (or the counts listed in the
// environment variable OREHOUND_BENCH_THREADS, e.g. "1,2,4,8"). Names are
// "threads/<algorithm>/<engine>/real_time/threads:<n>".
//
// The rates are measured in wall-clock time (UseRealTime), so
// items_per_second is what all n threads together hashed per second; the
// per-core figures of the same engines are in bench_hash. Threads are not
// pinned to processors.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "engine_bench.h"
#include "hash/engines.h"

namespace {

// Thread counts from a list of positive numbers separated by commas or
// blanks; anything else in it is skipped.
std::vector<int> parse_counts(const char *text)
{
    std::vector<int> counts;
    const char *p = text;
    while (*p) {
        char *end;
        long v = strtol(p, &end, 10);
        if (end == p) {
            p++;
            continue;
        }
        if (v >= 1 && v <= 1024)
            counts.push_back(int(v));
        p = end;
    }
    return counts;
}

std::vector<int> thread_counts()
{
    if (const char *env = getenv("OREHOUND_BENCH_THREADS")) {
        std::vector<int> counts = parse_counts(env);
        if (!counts.empty())
            return counts;
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    std::vector<int> counts;
    for (int i = 1; i <= (n > 1 ? n : 1); i++)
        counts.push_back(i);
    return counts;
}

template <typename Engine, typename Run>
void register_engine(const char *algo, const Engine *e, Run run, const std::vector<int> &counts)
{
    auto *b = benchmark::RegisterBenchmark(("threads/" + std::string(algo) + "/" + e->name).c_str(), run, e);
    b->UseRealTime();
    for (int n : counts)
        b->Threads(n);
}

const bool registered = [] {
    const std::vector<int> counts = thread_counts();
    for (const auto &e : hash::sha256d_engines())
        if (engine_bench::runs_here(e))
            register_engine("sha256d", &e, engine_bench::sha256d_engine_run, counts);
    for (const auto &e : hash::scrypt_engines())
        if (engine_bench::runs_here(e))
            register_engine("scrypt1024", &e, engine_bench::scrypt_engine_run, counts);
    return true;
}();

}  // namespace
