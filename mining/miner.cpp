// Miner threads (see mining/miner.h).
//
// Per loop a miner reads a snapshot of the board for the renewal test,
// installs what the renewal brought unless newer work came meanwhile, and
// takes the work over (Board::take); it scans without any lock. Over HTTP
// the renewal waits for the work I/O thread's answer under the fetch lock,
// without the board's lock (see mining/board.h).
#include "mining/miner.h"

#include <cstdlib>
#include <ctime>
#include <sched.h>
#include <sys/resource.h>

#include "hash/target.h"
#include "util/clock.h"
#include "util/log.h"

namespace mining {

Slice miner_slice(int id, int n_threads)
{
    const uint32_t step = 0xFFFFFFFFu / static_cast<uint32_t>(n_threads);
    return {step * static_cast<uint32_t>(id), step * static_cast<uint32_t>(id + 1) - 32};
}

int64_t miner_scan_count(hash::Algo algo, int scrypt_n, int64_t seconds_left, double rate)
{
    const int64_t count = static_cast<int64_t>(static_cast<double>(seconds_left) * rate);
    if (count > 0)
        return count;
    if (algo == hash::Algo::sha256d)
        return 0x1FFFFF;
    return scrypt_n < 16 ? 0x3FFFF : 0x3FFFFF / scrypt_n;
}

uint32_t miner_max_nonce(uint32_t nonce, int64_t count, uint32_t end_nonce)
{
    const int64_t last = static_cast<int64_t>(nonce) + count;
    return last <= static_cast<int64_t>(end_nonce) ? static_cast<uint32_t>(last) : end_nonce;
}

void miner_benchmark_work(work::Work &w, int64_t now)
{
    for (int i = 0; i < 19; i++)
        w.data[i] = 0x55555555;
    w.data[17] = __builtin_bswap32(static_cast<uint32_t>(now));
    for (int i = 19; i < 31; i++)
        w.data[i] = 0;
    w.data[20] = 0x80000000;
    w.data[31] = 0x00000280;
    w.target.fill(0);
}

namespace {

void bind_to_cpu(int cpu)
{
#ifdef __linux__
    cpu_set_t *set = CPU_ALLOC(cpu + 1);
    if (!set)
        return;
    const size_t size = CPU_ALLOC_SIZE(cpu + 1);
    CPU_ZERO_S(size, set);
    CPU_SET_S(cpu, size, set);
    // A processor outside this process's allowed set is refused; the
    // thread then simply runs unbound.
    pthread_setaffinity_np(pthread_self(), size, set);
    CPU_FREE(set);
#else
    (void)cpu;
#endif
}

}  // namespace

Miner::Miner(int id, Crew &crew)
    : id_(id), crew_(crew), slice_(miner_slice(id, crew.cfg.threads)), scrypt_(crew.engines.scrypt)
{
}

util::Status Miner::run()
{
    if (util::Status ready = prepare(); !ready)
        return ready;
    while (!crew_.quit.raised()) {
        const Next next = take_work();
        if (next == Next::end)
            break;
        if (next == Next::again)
            continue;
        if (!hand_in(scan()))
            break;
    }
    return {};
}

util::Status Miner::prepare()
{
    const MiningConfig &cfg = crew_.cfg;
    // Mining is background work: yield the processors to everything else,
    // except when measuring speed is the whole point.
    if (!cfg.benchmark)
        setpriority(PRIO_PROCESS, 0, 19);

    // One thread per processor it may use (or a multiple): pin each to its
    // own so the scheduler does not bounce them around.
    const int n = static_cast<int>(cfg.cpus.size());
    if (n > 1 && cfg.threads % n == 0) {
        const int cpu = cfg.cpus[static_cast<size_t>(id_ % n)];
        if (!cfg.quiet)
            applog(LOG_INFO, "Binding thread %d to cpu %d", id_, cpu);
        bind_to_cpu(cpu);
    }

    if (cfg.algo != hash::Algo::scrypt)
        return {};
    scratch_ = hash::ScryptScratch::allocate(*scrypt_, cfg.scrypt_n);
    if (!scratch_ && scrypt_->lanes > 1) {
        // A multi-lane engine needs a scratchpad per lane; with a large N
        // the one-lane reference may still fit where that does not.
        const hash::ScryptEngine *one_lane = &hash::scrypt_engines()[0];
        scratch_ = hash::ScryptScratch::allocate(*one_lane, cfg.scrypt_n);
        if (scratch_) {
            applog(LOG_WARNING, "thread %d: no memory for %d scrypt lanes, hashing one nonce at a time", id_,
                   scrypt_->lanes);
            scrypt_ = one_lane;
        }
    }
    if (!scratch_)
        return util::Failure{"scrypt buffer allocation failed"};
    return {};
}

Miner::Next Miner::take_work()
{
    Board &board = crew_.board;
    source::Upstream &up = crew_.up;
    scantime_ = up.longpoll_active() ? 60 : crew_.cfg.scantime;

    if (up.stratum_active()) {
        // No usable work (time 0) or work older than two minutes: the pool
        // is gone or silent, and its shares would be refused.
        source::CurrentWork cur;
        for (;;) {
            cur = board.snapshot();
            if (cur.time != 0 && util::mono_seconds() < cur.time + 120)
                break;
            // The pool list moved to a server whose work is fetched.
            if (!up.stratum_active())
                return Next::again;
            if (crew_.quit.wait_for(1))
                return Next::end;
        }
        // The slice is used up on the board's work: the job's next work
        // (a new extranonce2), unless other work came meanwhile.
        if (wk_.data[19] >= slice_.end && wk_.same_header(cur.work)) {
            source::JobWork next = up.next_stratum_work();
            if (next.kind == source::JobWork::Kind::work)
                board.install_if(cur.gen, std::move(next.work), cur.time);
            else if (next.kind == source::JobWork::Kind::unfit)
                board.expire();
        }
    } else {
        auto due = [&](const source::CurrentWork &cur) {
            return !up.stratum_active() &&
                   (cur.time == 0 || util::mono_seconds() - cur.time >= scantime_ || wk_.data[19] >= slice_.end);
        };
        source::CurrentWork cur = board.snapshot();
        if (due(cur) && crew_.cfg.benchmark) {
            work::Work w;
            miner_benchmark_work(w, time(nullptr));
            board.install_if(cur.gen, std::move(w), util::mono_seconds());
        } else if (due(cur)) {
            std::unique_lock fetch(crew_.fetch_lock);
            bool refused = false, ended = false;
            cur = board.snapshot();
            if (due(cur)) {  // unless another miner renewed it meanwhile
                // A long-poll push or Stratum work that lands during the
                // fetch is newer than the answer: that answer is dropped.
                FetchReply reply;
                source::Fetched fresh;
                if (!crew_.submitter.request(reply))
                    refused = true;
                else if ((fresh = reply.wait()).kind == source::Fetched::Kind::failed)
                    ended = true;
                // After a switch to Stratum the HTTP work leaves the board:
                // empty work in its place until the job's work comes.
                if (fresh.kind == source::Fetched::Kind::switched)
                    fresh.work = work::Work{};
                if (!refused && !ended)
                    board.install_if(cur.gen, std::move(fresh.work), up.stratum_active() ? 0 : util::mono_seconds());
            }
            fetch.unlock();
            if (refused || ended) {
                // A work I/O thread that ended while answering (retries used
                // up) says so itself; one that is gone already does not.
                if (refused && !crew_.quit.raised())
                    applog(LOG_ERR, "work retrieval failed, exiting mining thread %d", id_);
                return Next::end;
            }
        }
        if (up.stratum_active())
            return Next::again;
    }

    // Take over new work, or go on after the last nonce tried.
    const Board::Taken taken = board.take(crew_.flags[id_].stop, wk_);
    if (taken.fresh) {
        wk_.data[19] = slice_.start;
    } else if (wk_.data[19] >= slice_.end) {
        // The slice is used up and the renewal brought back the same header
        // (benchmark work within the same second, a server that repeats
        // itself). Going on would hash the next thread's nonces, so wait
        // for different work instead.
        return crew_.quit.wait_for(1) ? Next::end : Next::again;
    } else {
        wk_.data[19]++;
    }
    work_time_ = taken.time;
    return Next::scan;
}

Miner::Result Miner::scan()
{
    const MiningConfig &cfg = crew_.cfg;
    // Sized to end about when the work is due for renewal.
    const int64_t seconds_left =
        crew_.up.stratum_active() ? 60 : work_time_ + scantime_ - util::mono_seconds();
    const int64_t count = miner_scan_count(cfg.algo, cfg.scrypt_n, seconds_left, crew_.stats.rate(id_));
    const uint32_t max_nonce = miner_max_nonce(wk_.data[19], count, slice_.end);

    Result r;
    const std::atomic<bool> &stop = crew_.flags[id_].stop;
    // In pieces of about a second each, so that the hash counter moves
    // while a scan of a minute runs; each piece goes on after the last
    // nonce of the one before.
    const uint64_t piece = static_cast<uint64_t>(miner_scan_count(cfg.algo, cfg.scrypt_n, 1, crew_.stats.rate(id_)));
    crew_.stats.scan_started(id_);
    const double start = util::mono_time();
    for (;;) {
        const uint32_t last = miner_max_nonce(wk_.data[19], static_cast<int64_t>(piece), max_nonce);
        uint64_t hashes = 0;
        if (cfg.algo == hash::Algo::scrypt)
            r.hit = scrypt_->scan(wk_.data, wk_.target, last, stop, hashes, scratch_->data(), cfg.scrypt_n);
        else
            r.hit = crew_.engines.sha256d->scan(wk_.data, wk_.target, last, stop, hashes);
        r.hashes += hashes;
        crew_.stats.add_hashes(hashes);
        if (r.hit || wk_.data[19] >= max_nonce || stop.load(std::memory_order_relaxed))
            break;
        wk_.data[19]++;
    }
    const double end = util::mono_time(), elapsed = end - start;
    crew_.stats.scan_ended(id_, end);
    if (elapsed > 0)
        crew_.stats.set_rate(id_, static_cast<double>(r.hashes) / elapsed);

    if (!cfg.quiet)
        applog(LOG_INFO, "thread %d: %lu hashes, %s khash/s", id_, static_cast<unsigned long>(r.hashes),
               format_khash(crew_.stats.rate(id_)).c_str());

    // The last thread reports the sum once every thread has a rate.
    if (cfg.benchmark && id_ == cfg.threads - 1) {
        if (std::optional<double> total = crew_.stats.total_when_all_rated())
            applog(LOG_INFO, "Total: %s khash/s", format_khash(*total).c_str());
    }
    return r;
}

bool Miner::hand_in(const Result &r)
{
    if (!r.hit)
        return true;
    const MiningConfig &cfg = crew_.cfg;
    if (util::log_debug()) {
        std::array<uint32_t, 8> hash;
        hash::header_hash(cfg.algo, wk_.data, cfg.scrypt_n, hash);
        applog(LOG_DEBUG, "DEBUG: %s", hash::fulltest_report(hash, wk_.target).c_str());
    }
    // In benchmark mode hits only count as hashes.
    if (cfg.benchmark)
        return true;
    return crew_.submitter.submit(wk_);
}

}  // namespace mining
