// The choice of the engines the miner threads call: the self-tested
// candidates this CPU runs, timed in a short trial.
#include "hash/engine_choice.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <syslog.h>

#include "hash/cpu_features.h"
#include "hash/engine_selftest.h"
#include "hash/scrypt_scratch.h"

namespace hash {
namespace {

// ---- Timed trial -------------------------------------------------------
//
// Which engine is fastest depends on the machine (an L2 cache that holds
// a 16-lane scratchpad or not, a SHA unit that keeps up with 512-bit
// vectors or not), so the engines that passed their self-test are timed
// briefly, round after round in turn, and each keeps its best round: the
// best is the least disturbed by whatever else runs. A later engine
// replaces an earlier one only when clearly faster, so the fixed order
// decides near-ties and noise cannot flip the choice between equals.
constexpr int trial_rounds = 5;
constexpr double trial_seconds_sha256d = 0.002;  // per engine and round
constexpr double trial_seconds_scrypt = 0.004;   // a 16-lane batch takes 0.5 ms at N = 1024
constexpr double trial_margin = 1.03;

// Larger N only makes every scratchpad bigger; the trial stays short.
constexpr int trial_scrypt_n_max = 16384;

using trial_clock = std::chrono::steady_clock;

// Calls scan_once(first) (which returns the nonces it hashed) until the
// round's time is up; returns nonces per second. The first round starts
// with an untimed call, which faults in a fresh scratchpad's pages.
template <typename Scan>
double trial_round(Scan scan_once, double seconds, bool warm_up)
{
    if (warm_up)
        scan_once(0x3FFFFFFF);
    const auto start = trial_clock::now();
    uint64_t nonces = 0;
    uint32_t first = 0x40000000;
    double elapsed;
    do {
        const uint64_t n = scan_once(first);
        nonces += n;
        first += uint32_t(n);
        elapsed = std::chrono::duration<double>(trial_clock::now() - start).count();
    } while (elapsed < seconds);
    return double(nonces) / elapsed;
}

double trial_sha256d(const Sha256dEngine &e, const std::atomic<bool> &stop, bool warm_up)
{
    uint32_t data[32];
    seeded_header(data, 0x7f4a7c15);
    const uint32_t target[8] = {};  // no hash meets it: every call runs its whole range
    return trial_round([&](uint32_t first) {
        uint64_t done = 0;
        data[19] = first;
        e.scan(Header(data), Target(target), first + 4095, stop, done);
        return done;
    }, trial_seconds_sha256d, warm_up);
}

double trial_scrypt(const ScryptEngine &e, unsigned char *pad, int N, const std::atomic<bool> &stop, bool warm_up)
{
    uint32_t data[32];
    seeded_header(data, 0x7f4a7c15);
    const uint32_t target[8] = {};
    return trial_round([&](uint32_t first) {
        uint64_t done = 0;
        data[19] = first;
        e.scan(Header(data), Target(target), first + uint32_t(e.lanes) - 1, stop, done, pad, N);
        return done;
    }, trial_seconds_scrypt, warm_up);
}

// A rate in three significant digits with k, M or G.
void format_rate(char *out, size_t size, double x)
{
    const char *unit = "";
    if (x >= 1e9) {
        x /= 1e9;
        unit = "G";
    } else if (x >= 1e6) {
        x /= 1e6;
        unit = "M";
    } else if (x >= 1e3) {
        x /= 1e3;
        unit = "k";
    }
    snprintf(out, size, "%.3g%s/s", x, unit);
}

// The fastest of the candidates that allowed(i) admits (candidate 0
// always is): going down the table, a later one replaces the one chosen so
// far only when it is faster by more than the margin.
template <typename Allowed>
size_t fastest(const double *best, size_t count, Allowed allowed)
{
    size_t chosen = 0;
    for (size_t i = 1; i < count; i++)
        if (allowed(i) && best[i] > best[chosen] * trial_margin)
            chosen = i;
    return chosen;
}

// "21.9 GiB", "640 MiB"
void format_bytes(char *out, size_t size, uint64_t x)
{
    if (x >= (uint64_t(1) << 30))
        snprintf(out, size, "%.3g GiB", double(x) / double(uint64_t(1) << 30));
    else
        snprintf(out, size, "%.3g MiB", double(x) / double(uint64_t(1) << 20));
}

// The trial over the passing candidates (in table order); rate_of(i,
// first_round) times candidate i once. Leaves each one's best rate in
// best[i], returns the index of the fastest and writes "name rate, ..."
// to report.
template <typename Rate>
size_t trial_choose(size_t count, Rate rate_of, const char *const *names, char *report, size_t size,
                    double (&best)[max_engines])
{
    for (size_t i = 0; i < count; i++)
        best[i] = 0;
    for (int r = 0; r < trial_rounds; r++)
        for (size_t i = 0; i < count; i++) {
            const double x = rate_of(i, r == 0);
            best[i] = x > best[i] ? x : best[i];
        }
    const size_t chosen = fastest(best, count, [](size_t) { return true; });
    size_t used = 0;
    report[0] = 0;
    for (size_t i = 0; i < count && used < size; i++) {
        char rate[32];
        format_rate(rate, sizeof rate, best[i]);
        const int n = snprintf(report + used, size - used, "%s%s %s", i ? ", " : "", names[i], rate);
        if (n < 0)
            break;
        used += size_t(n);
    }
    return chosen;
}

}  // namespace

EngineChoice select_engines(uint32_t features, Algo algo, int scrypt_n, ScryptMemory memory)
{
    EngineChoice choice;
    auto line = [&](int prio, std::string text) { choice.lines.push_back({prio, std::move(text)}); };
    char buf[1024];

    const std::span<const Sha256dEngine> sha256d_list = sha256d_engines();
    const std::span<const ScryptEngine> scrypt_list = scrypt_engines();
    if (std::optional<std::string> why = selftest(sha256d_list[0])) {
        snprintf(buf, sizeof buf, "hash engine %s failed its self-test (%s)", sha256d_list[0].name, why->c_str());
        line(LOG_ERR, buf);
        return choice;
    }
    if (std::optional<std::string> why = selftest(scrypt_list[0])) {
        snprintf(buf, sizeof buf, "hash engine %s failed its self-test (%s)", scrypt_list[0].name, why->c_str());
        line(LOG_ERR, buf);
        return choice;
    }

    const Sha256dEngine *sha[max_engines];
    const ScryptEngine *scr[max_engines];
    const char *names[max_engines];
    auto passing = [&](const auto &list, auto **out) {
        size_t n = 0;
        for (const auto &e : list) {
            if ((e.needs & features) != e.needs)
                continue;
            if (&e != &list[0]) {
                if (std::optional<std::string> why = selftest(e)) {
                    snprintf(buf, sizeof buf, "hash engine %s failed its self-test (%s); not used", e.name,
                             why->c_str());
                    line(LOG_WARNING, buf);
                    continue;
                }
            }
            out[n++] = &e;
        }
        return n;
    };
    const size_t n_sha = passing(sha256d_list, sha);
    const size_t n_scr = passing(scrypt_list, scr);

    char sha_report[512], scr_report[512];
    double rates[max_engines];
    {
        std::atomic<bool> stop{false};  // never set: each trial call runs its whole range
        for (size_t i = 0; i < n_sha; i++)
            names[i] = sha[i]->name;
        choice.sha256d = sha[trial_choose(n_sha, [&](size_t i, bool first) { return trial_sha256d(*sha[i], stop, first); },
                                          names, sha_report, sizeof sha_report, rates)];

        // The N in use when scrypt is mined, else the default.
        int N = algo == Algo::scrypt && scrypt_n >= 2 ? scrypt_n : 1024;
        N = N < trial_scrypt_n_max ? N : trial_scrypt_n_max;
        std::optional<ScryptScratch> pads[max_engines];
        for (size_t i = 0; i < n_scr; i++) {
            names[i] = scr[i]->name;
            pads[i] = ScryptScratch::allocate(*scr[i], N);
        }
        // An engine without a scratchpad now rates 0: a miner thread would
        // not get one either.
        choice.scrypt = scr[trial_choose(n_scr,
                                         [&](size_t i, bool first) {
                                             return pads[i] ? trial_scrypt(*scr[i], pads[i]->data(), N, stop, first) : 0.0;
                                         },
                                         names, scr_report, sizeof scr_report, rates)];
    }

    // The miners' scratchpads at the N in use must fit in the memory: the
    // fastest engine with few enough lanes, the reference when none has.
    if (algo == Algo::scrypt && scrypt_n >= 2) {
        const int fit = scrypt_lanes_that_fit(scrypt_n, memory);
        if (choice.scrypt->lanes > fit) {
            const ScryptEngine *fastest_one = choice.scrypt;
            choice.scrypt = scr[fastest(rates, n_scr, [&](size_t i) { return scr[i]->lanes <= fit; })];
            char room[32];
            format_bytes(room, sizeof room, memory.room);
            auto s = [](int n) { return n == 1 ? "" : "s"; };
            snprintf(buf, sizeof buf,
                     "scrypt N = %d with -t %d: room for %d lane%s per thread in %s of free memory; "
                     "hashing with %s (%d lane%s) instead of %s (%d lanes)",
                     scrypt_n, memory.threads, fit, s(fit), room, choice.scrypt->name, choice.scrypt->lanes,
                     s(choice.scrypt->lanes), fastest_one->name, fastest_one->lanes);
            line(LOG_INFO, buf);
        }
    }

    // For -D only (LOG_DEBUG lines).
    line(LOG_DEBUG, std::string("DEBUG: hash engine trial, nonces per second: ") + sha_report);
    line(LOG_DEBUG, std::string("DEBUG: hash engine trial, hashes per second: ") + scr_report);
    snprintf(buf, sizeof buf, "DEBUG: hash engines %s and %s (CPU: %s)", choice.sha256d->name, choice.scrypt->name,
             cpu_features_string(features).c_str());
    line(LOG_DEBUG, buf);
    choice.ok = true;
    return choice;
}

}  // namespace hash
