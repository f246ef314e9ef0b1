// The pieces every miner thread and the work I/O thread share: the
// current-work board, the miners' stop flags and the quit signal.
//
// Threads and locks of mining/ (written once, here):
// - n miner threads (mining/miner.h), one work I/O thread (the submitter,
//   mining/submitter.h); the Supervisor's long-poll and Stratum threads
//   reach the board only through source::WorkBoard (their pool's view of
//   it, source/pools.h).
// - The board's lock guards the current work (work, time, gen). Writers:
//   the miners (renewal, Stratum work generation), the long-poll and
//   Stratum threads. Every operation of the board takes it inside and
//   calls nothing out while it holds it: it is a leaf, and any other lock
//   may be held while it is taken.
// - The fetch lock (Crew::fetch_lock) is held by the one miner that waits
//   for fetched work, so at most one request is outstanding. That miner
//   waits WITHOUT the board's lock: the work I/O thread takes it for the
//   stale test of every submission, including those queued ahead of the
//   request or retried while the server is down, and waiting with it held
//   would deadlock.
// - The stop flags are atomics, raised by anyone without a lock; a miner
//   clears its own under the board's lock (see Board::take).
// - The statistics lock (mining/stats.h) is never held with another lock;
//   the submitter's queue and backlog locks are leaves too. The logger's
//   lock is always innermost.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "source/source.h"

namespace mining {

// One miner's stop flag, alone in its cache line(s): miners poll their own
// flag inside the scan loop, and sharing a line would make every raise and
// clear bounce it between the cores.
struct alignas(128) StopSlot {
    std::atomic<bool> stop{false};
};
static_assert(sizeof(StopSlot) == 128);

class StopFlags {
public:
    explicit StopFlags(int n) : n_(n), slots_(std::make_unique<StopSlot[]>(static_cast<size_t>(n))) {}
    int size() const { return n_; }
    StopSlot &operator[](int id) { return slots_[static_cast<size_t>(id)]; }
    // Sets every miner's flag; takes no lock.
    void raise_all()
    {
        for (int i = 0; i < n_; i++)
            slots_[static_cast<size_t>(i)].stop.store(true, std::memory_order_relaxed);
    }

private:
    int n_;
    std::unique_ptr<StopSlot[]> slots_;
};

// The miners' current work under one lock (see above), and the stop flags
// its restart raises.
class Board final : public source::WorkBoard {
public:
    explicit Board(StopFlags &flags) : flags_(flags) {}

    source::CurrentWork snapshot() const override;
    void install(work::Work w, int64_t time) override;
    bool install_if(uint64_t seen, work::Work w, int64_t time) override;
    void renew(int64_t time) override;
    void age(int64_t seconds) override;
    void expire() override;
    source::CurrentWork withdraw() override;
    void restart_miners() override { flags_.raise_all(); }

    // A miner's take-over: clears its stop flag and, when the current
    // work's header differs from wk's, copies the work into wk; both under
    // the lock, so that a restart raised before is for work the copy
    // already sees, and one raised after survives to stop the scan.
    struct Taken {
        bool fresh;    // wk now holds the board's work
        int64_t time;  // the board's work time
    };
    Taken take(std::atomic<bool> &stop, work::Work &wk) const;

private:
    mutable std::mutex mutex_;
    source::CurrentWork cur_;
    StopFlags &flags_;
};

// Set once when the miners are to end; their waits end with it at once.
class QuitSignal {
public:
    void raise()
    {
        {
            std::lock_guard lock(mutex_);
            raised_.store(true);
        }
        cv_.notify_all();
    }
    bool raised() const { return raised_.load(); }
    // Sleeps up to seconds (0: not at all); true when raised.
    bool wait_for(double seconds)
    {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return raised_.load(); });
        return raised_.load();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<bool> raised_{false};
};

}  // namespace mining
