// Pieces of HttpClient::call exposed for the unit tests and fuzz targets
// (the keep-alive socket option is the Stratum stream's too). Nothing outside net/ and the tests
// should need them.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "net/http_client.h"
#include "util/json.h"

namespace net::detail {

// Headers picked out of one reply, with the body length it announced.
struct HeaderCapture {
    ReplyHeaders headers;
    size_t content_length = 0;  // "Content-Length"; 0 when absent
};

// The body of one reply. bytes holds capacity bytes; the size bytes of
// text are always followed by a NUL once anything was taken.
struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};

// The body grows with realloc: a large block is moved by remapping its
// pages instead of being copied, so a reply near the cap never needs twice
// its size, and a failed growth ends the call instead of the process.
struct ReplyBody {
    std::unique_ptr<char, FreeDeleter> bytes;
    size_t size = 0;
    size_t capacity = 0;
    const HeaderCapture *headers = nullptr;  // for content_length when growing
    bool over_cap = false;                   // refused: more than max_reply_body bytes

    std::string_view text() const { return {bytes.get(), size}; }
};

// libcurl write callback: appends size*nmemb bytes to the ReplyBody at
// userdata. Returns the count taken, or 0 when the body would pass
// max_reply_body (over_cap is then set).
size_t all_data_cb(const void *ptr, size_t size, size_t nmemb, void *userdata);

// libcurl header callback for one header line (with its line end, not
// NUL-terminated): stores the three known headers and Content-Length into
// the HeaderCapture at userdata, trimmed; a later line of the same name
// replaces the earlier value. Always returns size*nmemb.
size_t resp_hdr_cb(void *ptr, size_t size, size_t nmemb, void *userdata);

// Parses a reply body: large-integer rewrite, then JSON (an object or an
// array). On a parse failure *failure (when given) says so as one log
// line would: "JSON decode failed(<line>): <jansson's text>".
util::JsonPtr parse_reply(std::string_view body, std::string *failure = nullptr);

// The body of a reply with an HTTP error status (400 or more), parsed,
// when it is a JSON-RPC error: an object with a non-null "error". Null
// (nothing logged) for 401 and 403 whatever the body, and for a body that
// is empty, not JSON or carries no error: the status alone then says the
// call failed.
util::JsonPtr error_status_reply(long status, std::string_view body);

// Judges a parsed JSON-RPC reply. Returns it when "result" is present and
// "error" absent or null. Otherwise returns null with failure described:
// a reply carrying an error as CallError::rpc (code, message), one with
// neither as CallError::bad_reply; failure.text is "JSON-RPC call failed:
// " and the error laid out by jansson (or "(unknown reason)").
util::JsonPtr judge_reply(util::JsonPtr reply, RpcFailure &failure);

// libcurl socket option callback: TCP keep-alive on, 50 seconds idle
// before the first probe (probe interval and count stay the system's).
int sockopt_keepalive_cb(void *userdata, curl_socket_t fd, curlsocktype purpose);

}  // namespace net::detail
