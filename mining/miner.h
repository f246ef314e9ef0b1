// Miner threads: each takes the board's current work, scans its own
// slice of the nonce space with the chosen engine, measures its rate and
// hands every hit to the submitter. Locks: see mining/board.h.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "hash/engine_choice.h"
#include "hash/scrypt_scratch.h"
#include "mining/board.h"
#include "mining/mining.h"
#include "mining/stats.h"
#include "mining/submitter.h"
#include "source/source.h"
#include "util/result.h"
#include "work/work.h"

namespace mining {

// The pure steps of the miner loop.

// Nonce slice of miner id out of n_threads (unsigned 32-bit arithmetic):
// step = 0xFFFFFFFF / n_threads, start = step * id, end = step * (id + 1)
// - 32. The 32-nonce gap below the next slice's start is never scanned.
struct Slice {
    uint32_t start, end;
};
Slice miner_slice(int id, int n_threads);

// Nonces to add to the scan's first nonce: seconds_left * rate truncated
// toward zero, or the algorithm's first-scan count when that is not
// positive (0x1FFFFF for SHA-256d; for scrypt 0x3FFFF when scrypt_n < 16,
// else 0x3FFFFF / scrypt_n).
int64_t miner_scan_count(hash::Algo algo, int scrypt_n, int64_t seconds_left, double rate);

// Last nonce of the scan: nonce + count unless that passes end_nonce.
uint32_t miner_max_nonce(uint32_t nonce, int64_t count, uint32_t end_nonce);

// Writes the benchmark's synthetic work for the wall-clock time now into
// w's data and target: header words all 0x55555555 except the time word
// (now, its bytes reversed) and the nonce (0), the 80-byte padding, target
// zero. The rest of w is not touched.
void miner_benchmark_work(work::Work &w, int64_t now);

// What the miners share; owned by Mining (or a test), outliving the miners.
struct Crew {
    const MiningConfig &cfg;
    const hash::EngineChoice &engines;
    Board &board;
    StopFlags &flags;       // cfg.threads slots
    ShareStats &stats;      // cfg.threads rates
    Submitter &submitter;
    source::Upstream &up;
    QuitSignal &quit;       // raised: every miner ends
    std::mutex fetch_lock;  // one fetch at a time (see mining/board.h)
};

class Miner {
public:
    Miner(int id, Crew &crew);
    Miner(const Miner &) = delete;
    Miner &operator=(const Miner &) = delete;

    // The thread body: prepare(), then take_work/scan/hand_in until the
    // quit signal, a refused request or submission, or failed retrieval.
    // A failure is prepare()'s, for the owner to report (nothing logged).
    util::Status run();

    // The steps of run(), on the miner's own thread.
    // Lowers the thread's priority (not in benchmark mode), binds it to a
    // processor of cfg.cpus when the threads fill those evenly, and allocates
    // the scrypt scratchpad (one lane when the engine's lanes do not fit).
    // Fails when no scratchpad can be had at all: the miner cannot mine.
    util::Status prepare();
    enum class Next { scan, again, end };
    // Obtains the current work (renewing it when due, waiting while
    // Stratum has none) and takes it over, or goes on after the last
    // nonce tried. scan: work taken, from here on a restart ends the scan.
    Next take_work();
    struct Result {
        bool hit = false;
        uint64_t hashes = 0;
    };
    // Scans the taken work up to about when it is due, counting the hashes
    // as it goes (in pieces of about a second), measures the rate and logs
    // it (not under -q).
    Result scan();
    // Logs a hit under -D and hands it to the submitter (not in benchmark
    // mode). False: the submitter refused it and the miner ends.
    bool hand_in(const Result &r);

    // The miner's own copy of the work (nonce: the last one tried).
    const work::Work &work() const { return wk_; }
    Slice slice() const { return slice_; }

private:
    const int id_;
    Crew &crew_;
    const Slice slice_;
    const hash::ScryptEngine *scrypt_;
    std::optional<hash::ScryptScratch> scratch_;
    work::Work wk_;
    int scantime_ = 0;       // of the last take_work
    int64_t work_time_ = 0;  // the board's work time when the work was taken
};

}  // namespace mining
