// JSON-RPC over HTTP through one libcurl easy handle.
//
// Threads: a client belongs to one thread at a time, which calls call();
// cancel() alone may come from any thread (an atomic flag that libcurl's
// transfer callback reads). The client takes no lock of its own; the log
// takes its own lock for each line.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "net/connection.h"
#include "util/curl.h"
#include "util/json.h"

namespace net {

// The largest reply body taken, long polls included. A template for a full
// block of a 4 MWU chain is about 8 MB of transaction hex plus a few
// hundred bytes per transaction, some 12 MB at the very worst; the cap
// leaves room several times over while a server (or an endless reply)
// cannot grow memory without bound.
constexpr size_t max_reply_body = size_t(64) << 20;

// Headers picked out of a reply, as data: what they ask for is decided by
// the caller.
struct ReplyHeaders {
    std::optional<std::string> x_stratum;        // "X-Stratum"
    std::optional<std::string> x_long_polling;   // "X-Long-Polling"
    std::optional<std::string> x_reject_reason;  // "X-Reject-Reason"
};

// What ended a call without a usable reply. The client only reports it:
// whether it is logged, retried, a share's rejection or a server without
// the method is its caller's decision.
enum class CallError {
    none,         // a reply with a "result" and no error
    rpc,          // the reply carried a JSON-RPC error (code, message)
    http_status,  // an HTTP error status whose body is no JSON-RPC error (401 and 403 whatever it is)
    bad_reply,    // an empty body, no JSON, or neither "result" nor "error"
    too_large,    // the body passed max_reply_body
    timed_out,    // the time limit passed (for a long poll: no news within -T)
    cancelled,    // cancel() ended it
    transport,    // anything else libcurl met: name, connection, TLS, protocol, memory
};

struct RpcFailure {
    CallError error = CallError::none;
    int curl_code = 0;      // libcurl's result (CURLE_HTTP_RETURNED_ERROR for http_status)
    long http_status = 0;   // status of the last reply; 0 when none came
    int code = 0;           // rpc: the error's integer "code"; 0 when it has none
    std::string message;    // rpc: its "message" (else the error as JSON), cut to 255 bytes and
                            // through printable(): fit for one log line
    std::string text;       // what happened as one log line says it ("HTTP request failed: ...");
                            // empty for none and cancelled
};

struct RpcResult {
    util::JsonPtr reply;    // the whole parsed reply; null on failure
    ReplyHeaders headers;   // filled whenever a reply arrived, failure or not
    RpcFailure failure;     // meaningful when reply is null
    explicit operator bool() const { return reply != nullptr; }
    // Logs failure.text (LOG_ERR) when there is one: for the callers that
    // report this failure as it is.
    void log_failure() const;
};

// How a call waits for its reply (what the transfer needs, not what a
// failure means).
enum class CallKind {
    rpc,        // 30 seconds at most
    long_poll,  // the -T limit (else none) and TCP keep-alive on the connection
};

// One thread at a time uses a client (cancel() excepted).
class HttpClient {
public:
    explicit HttpClient(const ConnectionSettings &s);
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;
    // false when libcurl could not make a handle
    bool ok() const;

    // Posts request to url with HTTP Basic userpass and returns what
    // happened; nothing is logged here but the -P dumps and trace. A reply
    // with an HTTP error status whose body is a JSON-RPC error is judged as
    // that error (nodes answer so); 401 and 403, and an error status
    // without such a body, fail as HTTP (CURLE_HTTP_RETURNED_ERROR). Only
    // http and https are spoken, redirects included, and a reply body over
    // max_reply_body bytes is refused.
    [[nodiscard]] RpcResult call(const std::string &url, const std::string &userpass, const std::string &request,
                                 CallKind kind = CallKind::rpc);

    // Makes a running or later call() end soon (within about a second)
    // with a failure (CallError::cancelled, curl_code CURLE_ABORTED_BY_CALLBACK).
    // It stays in force for the client's life: the owner stopping a thread
    // in a long poll uses it. Any thread.
    void cancel();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace net
