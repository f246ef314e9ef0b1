// A pool's one-off check (see source/pool_probe.h).
#include "source/pool_probe.h"

#include <mutex>

#include "net/stratum_stream.h"
#include "source/stratum_session.h"
#include "source/supervisor.h"
#include "source/text.h"

namespace source {

namespace {

// The probe's work, verdicts and reports go nowhere: the miners and the
// pool list never see them. (Its Supervisor only fetches once; no thread
// of it runs.)
class Nowhere final : public WorkBoard, public MinerSink, public PoolEvents {
public:
    CurrentWork snapshot() const override { return {}; }
    void install(work::Work, int64_t) override {}
    bool install_if(uint64_t, work::Work, int64_t) override { return false; }
    void renew(int64_t) override {}
    void age(int64_t) override {}
    void expire() override {}
    CurrentWork withdraw() override { return {}; }
    void restart_miners() override {}
    void share_result(unsigned, Verdict, std::optional<std::string_view>) override {}
    void share_discarded(unsigned, Discard) override {}
    void give_up() override {}
    bool fail_over(unsigned) override { return false; }
    void work_from(unsigned, const std::string &, std::optional<double>) override {}
};

}  // namespace

struct PoolProbe::Impl {
    explicit Impl(const SourceConfig &c) : cfg(c)
    {
        // An HTTP probe asks once; it starts no thread, so no long poll and
        // no switch to Stratum can follow from its reply.
        cfg.want_longpoll = false;
        cfg.retries = 0;
    }
    SourceConfig cfg;
    Nowhere nowhere;
    std::atomic<bool> cancelled{false};
    Supervisor *http = nullptr;        // under way, for cancel()
    net::StratumStream *stream = nullptr;
    std::mutex mutex;                  // guards the two pointers
};

PoolProbe::PoolProbe(const SourceConfig &cfg) : impl_(std::make_unique<Impl>(cfg)) {}

PoolProbe::~PoolProbe() = default;

void PoolProbe::cancel()
{
    std::lock_guard lock(impl_->mutex);
    impl_->cancelled = true;
    if (impl_->http)
        impl_->http->stop();
    if (impl_->stream)
        impl_->stream->cancel();
}

bool PoolProbe::run()
{
    Impl &p = *impl_;
    if (!starts_with_nocase(p.cfg.url, "stratum")) {
        Supervisor sup(p.cfg, PoolPorts{p.nowhere, p.nowhere, p.nowhere});
        {
            std::lock_guard lock(p.mutex);
            if (p.cancelled)
                return false;
            p.http = &sup;
        }
        const bool ok = sup.fetch().kind == Fetched::Kind::work;
        std::lock_guard lock(p.mutex);
        p.http = nullptr;
        return ok && !p.cancelled;
    }
    net::StratumStream stream(p.cfg.net);
    // A reconnection request is not followed: the probe asks about this pool.
    StratumSession session(stream,
                           {.redirect = StratumSession::Redirect::ignore, .stop = &p.cancelled, .pool = p.cfg.pool});
    {
        std::lock_guard lock(p.mutex);
        if (p.cancelled)
            return false;
        p.stream = &stream;
    }
    const bool ok = stream.connect(p.cfg.url) && session.subscribe() && session.authorize(p.cfg.user, p.cfg.pass) &&
                    session.wait_job(0, stratum_job_limit);
    stream.disconnect();
    std::lock_guard lock(p.mutex);
    p.stream = nullptr;
    return ok && !p.cancelled;
}

}  // namespace source
