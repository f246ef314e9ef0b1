// The submitter: the work I/O thread, the only thread that fetches work
// and submits shares. Miners put commands on its queue; commands are
// handled one at a time in arrival order, and while one is retried the
// later ones wait. A failed call is retried after fail_pause seconds,
// retries times (for ever with -1); running out of retries ends the thread
// (and, through Mining::wait(), the process).
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "mining/board.h"
#include "mining/stats.h"
#include "source/source.h"
#include "util/result.h"
#include "util/thread_queue.h"
#include "work/work.h"

namespace mining {

// The answer to one fetch, handed from the work I/O thread to the miner
// that asked (which waits on it): the upstream's Fetched, whose kind says
// work, switched (Stratum took over) or failed (the thread ends without
// work).
class FetchReply {
public:
    // Work I/O thread.
    void answer(source::Fetched f);
    // The asking miner: waits for the answer.
    source::Fetched wait();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    source::Fetched fetched_;
};

struct SubmitterConfig {
    int retries = -1;     // -r; -1: for ever
    int fail_pause = 30;  // -R seconds
};

class Submitter {
public:
    // Submissions queued and not yet finished are bounded: against a server
    // whose target nearly every hash meets (a regtest node), miners would
    // otherwise queue shares far faster than they can be sent, growing
    // memory without limit and starving the fetch requests queued behind
    // them. A miner waits for room; no share is dropped.
    static constexpr int submit_backlog = 64;

    // board: for the stale test of every submission attempt (its lock is
    // taken briefly); stats (may be null) counts the shares not sent. Both
    // must outlive the Submitter.
    Submitter(const SubmitterConfig &cfg, Board &board, ShareStats *stats = nullptr);
    ~Submitter();  // stop()
    Submitter(const Submitter &) = delete;
    Submitter &operator=(const Submitter &) = delete;

    // Starts the work I/O thread, talking to up (which must outlive the
    // thread). Never throws: a thread that cannot be made is the failure
    // "workio thread create failed".
    util::Status start(source::Upstream &up);
    // Waits until the thread has ended by itself (retries used up,
    // give_up()) or stop() ended it. Returns at once when it never started.
    void join();
    // Ends the thread within about a second (a retry pause or session wait
    // is cut short; a call into the Upstream that is under way is not) and
    // joins it. Fetches still queued are answered with nullopt, shares
    // still queued are dropped. Later requests are refused.
    void stop();
    // stop() without the join: the thread ends as it would there, and
    // join() waits for it. Any thread, also a miner.
    void halt();
    // The work I/O thread ends after the commands queued so far.
    void give_up();

    // Miner threads. Queues a fetch answered on reply; false (reply
    // untouched) when the thread has ended or is ending.
    bool request(FetchReply &reply);
    // Queues a share once the backlog has room, waiting for it; false
    // (share dropped) when the thread has ended or is ending.
    bool submit(work::Work share);

    // Submissions queued or being sent.
    int backlog() const;

private:
    struct Fetch {
        FetchReply *reply;
    };
    struct Share {
        work::Work share;
    };
    struct Quit {};
    using Command = std::variant<Fetch, Share, Quit>;

    void run(source::Upstream &up);
    bool handle_fetch(source::Upstream &up, FetchReply &reply);
    bool handle_share(source::Upstream &up, const work::Work &share);
    enum class Op { fetch, submit };
    bool may_retry(source::Upstream &up, int &failures, Op op, unsigned session, unsigned pool);
    // Closes the queue and answers or drops what is left in it.
    void drain();
    void release_one();

    const SubmitterConfig cfg_;
    Board &board_;
    ShareStats *stats_;
    util::ThreadQueue<Command> queue_;
    QuitSignal stopping_;
    std::thread thread_;

    mutable std::mutex backlog_mutex_;
    std::condition_variable backlog_cv_;
    int backlog_ = 0;         // under backlog_mutex_
    bool ended_ = false;      // under backlog_mutex_: no more submissions taken
};

}  // namespace mining
