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

// What a call that returned nothing met, for callers whose next step
// depends on the kind of refusal.
struct RpcFailure {
    int curl_code = 0;      // libcurl's result (CURLE_OPERATION_TIMEDOUT: a long poll ran out)
    long http_status = 0;   // status of the last reply; 0 when none came
    bool rpc_error = false; // the reply carried a JSON-RPC error
    int code = 0;           // its integer "code"; 0 when it has none
    std::string message;    // its "message" (else the error as JSON), cut to 255 bytes and
                            // through printable(): fit for one log line
};

struct RpcResult {
    util::JsonPtr reply;    // the whole parsed reply; null on failure
    ReplyHeaders headers;   // filled whenever a reply arrived, failure or not
    RpcFailure failure;     // meaningful when reply is null
    explicit operator bool() const { return reply != nullptr; }
};

enum CallFlags : int {
    call_longpoll = 1,       // the -T limit (else none), keep-alive, a time-out is not logged
    call_not_found_ok = 2,   // HTTP 404 is reported (http_status 404, curl_code 0) without a log line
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

    // Posts request to url with HTTP Basic userpass and returns the reply.
    // A JSON-RPC error reply is described in failure, and logged ("JSON-RPC
    // call failed: %s") only when quiet_rpc_error is false; other failures
    // are logged here. A reply with an HTTP error status whose body is a
    // JSON-RPC error is judged as that error (nodes answer so); 401 and 403,
    // and an error status without such a body, fail as HTTP
    // (CURLE_HTTP_RETURNED_ERROR). Only http and https are spoken, redirects included,
    // and a reply body over max_reply_body bytes is refused.
    RpcResult call(const std::string &url, const std::string &userpass, const std::string &request,
                   int flags = 0, bool quiet_rpc_error = false);

    // Makes a running or later call() end soon (within about a second)
    // with a failure (curl_code CURLE_ABORTED_BY_CALLBACK, nothing logged).
    // It stays in force for the client's life: the owner stopping a thread
    // in a long poll uses it. Any thread.
    void cancel();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace net
