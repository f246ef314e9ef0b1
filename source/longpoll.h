// Long polling: one request kept open so that the server can push new work
// the moment its block changes.
//
// Threads: the long-poll thread owns its location queue (locations pushed
// by any thread, from a template's "longpollid"/"longpolluri" or from an
// "X-Long-Polling" header) and its own HTTP client. It reaches the board
// (WorkBoard::install, WorkBoard::age) only to replace the work or to age
// it, never during a request. The template's long-poll id lives in the shared
// modes (source/modes.h) under their lock; it is copied before each request.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "net/http_client.h"
#include "source/modes.h"
#include "source/source.h"
#include "util/result.h"
#include "util/thread_queue.h"

namespace source {

// The long-poll URL for a location: a text holding "://" is a URL of its
// own; otherwise the path (one leading "/" dropped) is appended to
// base_url, with a "/" between them unless base_url ends in one.
std::string longpoll_url(std::string_view base_url, std::string_view location);

// Whether a long poll of url may carry the credentials meant for base_url:
// false only when base_url is https and url is not (any case).
bool longpoll_keeps_tls(std::string_view base_url, std::string_view url);

// The long-poll request: getblocktemplate with gbt_longpoll_id (as a JSON
// string, so no id can change the request; "" before the server gave
// one), or getwork when there is none (nullopt).
std::string longpoll_request(std::optional<std::string_view> gbt_longpoll_id);

class LongPoller {
public:
    // cfg, board, modes and hooks outlive the object.
    LongPoller(const SourceConfig &cfg, WorkBoard &board, Modes &modes, ReplyHooks &hooks);
    ~LongPoller();  // stop() and join
    LongPoller(const LongPoller &) = delete;
    LongPoller &operator=(const LongPoller &) = delete;

    // Never throws: a thread that cannot be made is the failure
    // "longpoll thread create failed", for the owner to report.
    util::Status start();
    bool started() const { return thread_.joinable(); }
    void stop();   // the thread ends within about a second; joined
    // A location to poll (a header's or a template's); any thread. False
    // once the thread has ended.
    bool push(std::string location);

private:
    void run();
    void poll(const std::string &url);
    void pause(int seconds);  // wakes early on stop()

    const SourceConfig &cfg_;
    WorkBoard &board_;
    Modes &modes_;
    ReplyHooks &hooks_;
    net::HttpClient http_;
    util::ThreadQueue<std::string> locations_;
    std::atomic<bool> stop_{false};
    std::mutex pause_mutex_;
    std::condition_variable pause_cv_;
    std::thread thread_;
};

}  // namespace source
