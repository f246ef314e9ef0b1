// The long-poll thread (see source/longpoll.h).
#include "source/longpoll.h"

#include <chrono>
#include <system_error>

#include "source/text.h"
#include "util/clock.h"
#include "util/json.h"
#include "util/log.h"
#include "util/printable.h"
#include "work/getwork.h"

namespace source {

namespace {

const char gbt_lp_req_head[] =
    "{\"jsonrpc\": \"2.0\",\"method\": \"getblocktemplate\", \"params\": [{\"capabilities\": "
    "[\"coinbasetxn\", \"coinbasevalue\", \"longpoll\", \"workid\"], \"rules\": [\"mweb\", \"segwit\"], "
    "\"longpollid\": ";
const char gbt_lp_req_tail[] = "}], \"id\":0}\r\n";
const char getwork_req[] = "{\"method\": \"getwork\", \"params\": [], \"id\":0}\r\n";

}  // namespace

bool longpoll_keeps_tls(std::string_view base_url, std::string_view url)
{
    return !starts_with_nocase(base_url, "https://") || starts_with_nocase(url, "https://");
}

std::string longpoll_url(std::string_view base_url, std::string_view location)
{
    if (location.find("://") != std::string_view::npos)
        return std::string(location);
    if (!location.empty() && location[0] == '/')
        location.remove_prefix(1);
    std::string url(base_url);
    if (url.empty() || url.back() != '/')
        url += '/';
    url += location;
    return url;
}

std::string longpoll_request(std::optional<std::string_view> gbt_longpoll_id)
{
    if (!gbt_longpoll_id)
        return getwork_req;
    // The id comes from the server; as a JSON string it stays one value
    // whatever it holds, and an ordinary id keeps its bytes.
    return std::string(gbt_lp_req_head) + "\"" + util::json_escape(*gbt_longpoll_id) + "\"" + gbt_lp_req_tail;
}

LongPoller::LongPoller(const SourceConfig &cfg, WorkBoard &board, Modes &modes, ReplyHooks &hooks)
    : cfg_(cfg), board_(board), modes_(modes), hooks_(hooks), http_(cfg.net)
{
}

LongPoller::~LongPoller()
{
    stop();
}

util::Status LongPoller::start()
{
    if (thread_.joinable())
        return {};
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error &) {
        return util::Failure{"longpoll thread create failed"};
    }
    return {};
}

void LongPoller::stop()
{
    {
        std::lock_guard lock(pause_mutex_);
        stop_ = true;
    }
    pause_cv_.notify_all();
    locations_.close();
    http_.cancel();
    if (thread_.joinable())
        thread_.join();
}

bool LongPoller::push(std::string location)
{
    return locations_.push(std::move(location));
}

void LongPoller::pause(int seconds)
{
    std::unique_lock lock(pause_mutex_);
    pause_cv_.wait_for(lock, std::chrono::seconds(seconds > 0 ? seconds : 0), [this] { return stop_.load(); });
}

void LongPoller::run()
{
    if (!http_.ok()) {
        applog(LOG_ERR, "CURL initialization failed");
        locations_.close();
        return;
    }
    // Said once a run: every reply may name the location again.
    bool plain_location_refused = false;
    while (!stop_) {
        // Waiting for a location.
        std::optional<std::string> location = locations_.pop();
        if (!location)
            break;
        const std::string url = longpoll_url(cfg_.url, *location);
        if (!longpoll_keeps_tls(cfg_.url, url)) {
            // The credentials go with every long poll: a TLS server cannot
            // send them to a plain-text location. Mining goes on without.
            if (!plain_location_refused) {
                plain_location_refused = true;
                applog(LOG_WARNING, "Refusing long polling over plain HTTP from a TLS server at %s",
                       util::printable(url).c_str());
            }
            modes_.longpoll = false;
            continue;
        }
        // The location is the server's choice (a header or the template).
        applog(LOG_INFO, "Long-polling activated for %s", util::printable(url).c_str());
        poll(url);
        if (modes_.stratum)
            break;
    }
    locations_.close();
}

// Polls url until the poll fails for another reason than its time-out,
// Stratum takes over or the thread is stopped.
void LongPoller::poll(const std::string &url)
{
    while (!stop_) {
        const bool gbt = modes_.gbt;
        const std::string lp_id = modes_.lp_id();
        net::RpcResult r = http_.call(url, cfg_.userpass,
                                      longpoll_request(gbt ? std::optional<std::string_view>(lp_id) : std::nullopt),
                                      net::CallKind::long_poll);
        // A long poll that runs out is the normal end of a quiet period.
        if (r.failure.error != net::CallError::timed_out)
            r.log_failure();
        if (stop_)
            return;
        hooks_.on_headers(url, r.headers);
        if (modes_.stratum)
            return;
        if (r) {
            applog(LOG_INFO, "LONGPOLL pushed new work");
            const json_t *res = json_object_get(r.reply.get(), "result");
            modes_.submit_old = json_is_true(json_object_get(res, "submitold"));
            // Decoded into a record of its own: a push that does not
            // decode leaves the current work to the miners.
            std::optional<work::Work> fresh;
            if (gbt) {
                work::TemplateResult t = work::decode_template(res, cfg_.payout);
                if (t.kind == work::TemplateResult::Kind::work) {
                    hooks_.on_template(t);
                    fresh = std::move(t.work);
                } else if (t.kind == work::TemplateResult::Kind::unusable) {
                    hooks_.on_unusable_template(t);
                }
            } else {
                fresh = work::decode_getwork(res);
            }
            if (fresh) {
                board_.install(std::move(*fresh), util::mono_seconds());
                board_.restart_miners();
            }
            continue;
        }

        // No reply: the current work counts as 60 seconds older.
        board_.age(60);
        if (r.failure.error == net::CallError::timed_out) {
            board_.restart_miners();
            continue;
        }
        modes_.longpoll = false;
        board_.restart_miners();
        pause(cfg_.fail_pause);
        return;
    }
}

}  // namespace source
