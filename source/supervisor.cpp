// The Supervisor (see source/supervisor.h): every switch and fall-back
// between the sources, in one place.
//
// Threads and locks: the work I/O thread calls fetch/submit (and through
// them the HTTP sources, on its own HTTP client); the long-poll thread and
// the Stratum thread belong to their objects. The modes (source/modes.h)
// are atomics, read by any thread; the reactions to reply headers and
// templates (the ReplyHooks below) run on the work I/O or the long-poll
// thread and touch only the atomics and the threads' queues.
#include "source/supervisor.h"

#include <optional>

#include "source/http_source.h"
#include "source/longpoll.h"
#include "source/modes.h"
#include "source/stratum_source.h"
#include "source/stratum_switch.h"
#include "source/text.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/printable.h"

namespace source {

struct Supervisor::Impl : ReplyHooks {
    Impl(const SourceConfig &c, const PoolPorts &p)
        : cfg(c), ports(p), http(cfg.net), getwork(cfg, http, ports.sink, *this), tmpl(cfg, http, ports.sink, *this),
          stratum(cfg, ports), longpoll(cfg, ports.board, modes, *this),
          stratum_url(starts_with_nocase(cfg.url, "stratum"))
    {
        modes.gbt = cfg.want_gbt;
        modes.stratum = stratum_url;
    }

    void on_headers(const std::string &url, const net::ReplyHeaders &h) override;
    void on_template(const work::TemplateResult &t) override;
    bool on_unusable_template(const work::TemplateResult &t) override;
    void quote_refusal(const net::RpcFailure &f);

    const SourceConfig cfg;
    const PoolPorts ports;
    Modes modes;
    net::HttpClient http;  // the work I/O thread's
    GetworkSource getwork;
    TemplateSource tmpl;
    StratumSource stratum;
    LongPoller longpoll;
    const bool stratum_url;  // the configured URL is a Stratum one
    // Said once a run: a pool sends its "X-Stratum" with every reply.
    std::atomic<bool> plain_switch_refused{false};
    // The code of the node's refusal of getblocktemplate quoted last: a node
    // in initial sync gives the same answer for hours, and one line per
    // kind of answer says it. A template forgets it. Work I/O thread only.
    std::optional<int> quoted_refusal;
};

void Supervisor::Impl::on_headers(const std::string &url, const net::ReplyHeaders &h)
{
    if (cfg.want_stratum && h.x_stratum && stratum.started()) {
        // A configured TLS server decides even for a reply from a long-poll
        // location it named elsewhere.
        const std::string &server = starts_with_nocase(cfg.url, "https://") ? cfg.url : url;
        switch (judge_stratum_switch(server, *h.x_stratum)) {
        case StratumSwitch::follow:
            if (!modes.stratum.exchange(true))
                stratum.go(*h.x_stratum);
            break;
        case StratumSwitch::refuse_plain:
            if (!plain_switch_refused.exchange(true))
                applog(LOG_WARNING, "Refusing the switch from a TLS server to plain-text Stratum at %s",
                       util::printable(*h.x_stratum).c_str());
            break;
        case StratumSwitch::ignore:
            break;
        }
    }
    // A header's long polling is getwork's; a template names its own.
    if (h.x_long_polling && cfg.want_longpoll && !modes.gbt && cfg.allow_getwork && !modes.stratum &&
        longpoll.started() && !modes.longpoll.exchange(true))
        longpoll.push(*h.x_long_polling);
}

void Supervisor::Impl::on_template(const work::TemplateResult &t)
{
    if (!t.longpoll_id || !cfg.want_longpoll)
        return;
    modes.set_lp_id(*t.longpoll_id);
    if (modes.longpoll || !longpoll.started())
        return;
    if (!modes.longpoll.exchange(true))
        longpoll.push(t.longpoll_uri.value_or(cfg.url));
}

bool Supervisor::Impl::on_unusable_template(const work::TemplateResult &t)
{
    const std::string reason = t.reason.empty() ? work::no_payout_reason : t.reason;
    if (cfg.allow_getwork) {
        applog(LOG_INFO, "%s, switching to getwork", reason.c_str());
        modes.gbt = false;
        return true;
    }
    applog(LOG_ERR, "%s", reason.c_str());
    return false;
}

void Supervisor::Impl::quote_refusal(const net::RpcFailure &f)
{
    if (quoted_refusal == f.code)
        return;
    quoted_refusal = f.code;
    applog(LOG_ERR, "getblocktemplate failed (code %d): %s", f.code, f.message.c_str());
}

Supervisor::Supervisor(const SourceConfig &cfg, const PoolPorts &ports) : impl_(std::make_unique<Impl>(cfg, ports)) {}

Supervisor::~Supervisor()
{
    stop();
}

util::Status Supervisor::start()
{
    Impl &s = *impl_;
    if (!s.http.ok())
        return util::Failure{"CURL initialization failed"};
    if (s.cfg.want_longpoll && !s.stratum_url) {
        if (util::Status st = s.longpoll.start(); !st)
            return st;
    }
    // A Stratum URL given with --no-stratum still gets its thread: the user
    // asked for that server, and without the thread the miners would wait
    // for work for ever.
    if (s.cfg.want_stratum || s.stratum_url) {
        if (util::Status st = s.stratum.start(); !st)
            return st;
        if (s.stratum_url)
            s.stratum.go(s.cfg.url);
    }
    return {};
}

void Supervisor::stop()
{
    impl_->http.cancel();
    impl_->longpoll.stop();
    impl_->stratum.stop();
}

Fetched Supervisor::fetch()
{
    Impl &s = *impl_;
    Fetched f;
    for (;;) {
        const double start = util::mono_time();
        const bool gbt = s.modes.gbt;
        net::RpcResult r = gbt ? s.tmpl.request() : s.getwork.request();
        const double end = util::mono_time();

        if (s.modes.stratum) {
            f.kind = Fetched::Kind::switched;  // the miners see the switch
            return f;
        }

        if (gbt) {
            if (!r) {
                const bool rpc_error = r.failure.error == net::CallError::rpc;
                if (rpc_error)
                    s.quote_refusal(r.failure);
                // Only a server without the method sends us to getwork. Any
                // other refusal passes (initial sync -10, no peers -9,
                // starting up -28, the network): the template is asked for
                // again after the pause. A 404 says so whatever its body.
                const bool no_method = r.failure.http_status == 404 || (rpc_error && r.failure.code == -32601);
                if (s.cfg.allow_getwork && no_method) {
                    applog(LOG_INFO, "getblocktemplate failed, falling back to getwork");
                    s.modes.gbt = false;
                    continue;
                }
                return f;
            }
            s.quoted_refusal.reset();
            work::TemplateResult t = work::decode_template(json_object_get(r.reply.get(), "result"), s.cfg.payout);
            if (t.kind == work::TemplateResult::Kind::unusable) {
                // Fetched again with getwork, into a record of its own.
                if (s.on_unusable_template(t))
                    continue;
                return f;
            }
            if (t.kind != work::TemplateResult::Kind::work)
                return f;
            s.on_template(t);
            f.work = std::move(t.work);
        } else {
            if (!s.cfg.allow_getwork) {
                applog(LOG_ERR, "No usable protocol");
                return f;
            }
            std::optional<work::Work> w = GetworkSource::decode(r);
            if (!w)
                return f;
            f.work = std::move(*w);
        }
        applog_debug("DEBUG: got new work in %d ms", static_cast<int>((end - start) * 1000));
        s.ports.events.work_from(s.cfg.pool, s.cfg.url, std::nullopt);
        f.kind = Fetched::Kind::work;
        return f;
    }
}

Attempt Supervisor::submit(const work::Work &share)
{
    Impl &s = *impl_;
    if (s.modes.stratum) {
        // Work fetched over HTTP belongs to a server we no longer talk to:
        // it goes the way of stale work instead of becoming a malformed
        // "mining.submit". So does work from an earlier Stratum session
        // with another extranonce1.
        const auto *st = std::get_if<work::StratumShare>(&share.submit);
        if (!st || !s.stratum.session().in_session(*st)) {
            applog_debug("DEBUG: stale work detected, discarding");
            s.ports.sink.share_discarded(share.pool, Discard::stale);
            return Attempt::ok;
        }
        return s.stratum.submit(share);
    }
    if (std::holds_alternative<work::BlockShare>(share.submit))
        return s.tmpl.submit(share);
    return s.getwork.submit(share);
}

bool Supervisor::submit_old() const
{
    return impl_->modes.submit_old;
}

bool Supervisor::stratum_active() const
{
    return impl_->modes.stratum;
}

bool Supervisor::stratum_connected() const
{
    return impl_->stratum.connected();
}

std::optional<double> Supervisor::stratum_difficulty() const
{
    if (!impl_->modes.stratum)
        return std::nullopt;
    return impl_->stratum.session().difficulty();
}

bool Supervisor::longpoll_active() const
{
    return impl_->modes.longpoll;
}

unsigned Supervisor::sessions_opened() const
{
    return impl_->stratum.sessions_opened();
}

bool Supervisor::wait_session(unsigned seen, int seconds)
{
    return impl_->stratum.wait_session(seen, seconds);
}

JobWork Supervisor::next_stratum_work()
{
    return impl_->stratum.session().next_work(impl_->cfg.algo);
}

}  // namespace source
