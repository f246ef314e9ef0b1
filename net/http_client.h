// JSON-RPC over HTTP through a caller-owned libcurl easy handle.
#pragma once

#include <cstddef>
#include <curl/curl.h>
#include <jansson.h>

enum {
    RPC_CALL_LONGPOLL = 1,  // opt_timeout limit, keep-alive, time-out not logged
    RPC_CALL_404_OK = 2,    // HTTP 404 is reported as transport code 0, unlogged
};

// The largest reply body taken, long polls included. A template for a full
// block of a 4 MWU chain is about 8 MB of transaction hex plus a few
// hundred bytes per transaction, some 12 MB at the very worst; the cap
// leaves room several times over while a server (or a file:// or endless
// reply) cannot grow memory without bound.
constexpr size_t max_reply_body = size_t(64) << 20;

// What a call that returned nothing met, for callers whose next step
// depends on the kind of refusal. Zero-filled by the call.
struct rpc_failure {
    long http_status;   // status of the last reply; 0 when none came
    bool rpc_error;     // the reply carried a JSON-RPC error
    int code;           // its integer "code"; 0 when it has none
    char message[256];  // its "message" (else the error as JSON), cut short
                        // and through printable(): fit for one log line
};

// Posts rpc_req to url and returns the whole parsed reply (caller owns the
// reference), or null on any failure. curl_err (optional) receives
// libcurl's result code. With failure given, a JSON-RPC error is described
// there and left to the caller to log; other failures are logged here.
// Only http and https are spoken, redirects included, and a reply body
// over max_reply_body bytes is refused. Resets the handle before
// returning.
json_t *json_rpc_call(CURL *curl, const char *url, const char *userpass,
                      const char *rpc_req, int *curl_err, int flags,
                      rpc_failure *failure = nullptr);

int sockopt_keepalive_cb(void *userdata, curl_socket_t fd, curlsocktype purpose);
