// The state the Supervisor's parts share: which protocol is in use, read
// and written by the work I/O thread, the long-poll thread, the Stratum
// thread and the miners (through the Supervisor), and the reactions to
// what a reply says, which the Supervisor applies in one place.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "net/http_client.h"
#include "work/block_template.h"

namespace source {

struct Modes {
    std::atomic<bool> gbt{true};         // getblocktemplate in use (else getwork)
    std::atomic<bool> stratum{false};    // Stratum took over (or was configured)
    std::atomic<bool> longpoll{false};   // a long poll is, or is about to be, running
    std::atomic<bool> submit_old{false}; // the server takes shares of an old block

    // The template's long-poll id (empty until one came).
    std::string lp_id()
    {
        std::lock_guard lock(lp_mutex_);
        return lp_id_;
    }
    void set_lp_id(std::string id)
    {
        std::lock_guard lock(lp_mutex_);
        lp_id_ = std::move(id);
    }

private:
    std::mutex lp_mutex_;
    std::string lp_id_;
};

// What the HTTP parts report to the Supervisor; called on the calling
// thread (work I/O or long poll), so implementations are thread-safe.
class ReplyHooks {
public:
    virtual ~ReplyHooks() = default;
    // The headers of every reply of a call to url: X-Stratum, X-Long-Polling.
    virtual void on_headers(const std::string &url, const net::ReplyHeaders &h) = 0;
    // A template that decoded: its long-poll id and location.
    virtual void on_template(const work::TemplateResult &t) = 0;
    // A template this client cannot use: logged, and getwork from now on
    // when allowed. True when getwork is to be used.
    virtual bool on_unusable_template(const work::TemplateResult &t) = 0;
};

}  // namespace source
