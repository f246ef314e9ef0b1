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

#include "bench/engine_bench.h"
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
    int most = 1;
    for (int n : counts)
        most = n > most ? n : most;
    engine_bench::use_restart_slots(most);

    size_t count;
    const sha256d_engine *sha = sha256d_engines(&count);
    for (size_t i = 0; i < count; i++)
        if (sha[i].supported())
            register_engine("sha256d", &sha[i], engine_bench::sha256d_engine_run, counts);
    const scrypt_engine *scr = scrypt_engines(&count);
    for (size_t i = 0; i < count; i++)
        if (scr[i].supported())
            register_engine("scrypt1024", &scr[i], engine_bench::scrypt_engine_run, counts);
    return true;
}();

}  // namespace
