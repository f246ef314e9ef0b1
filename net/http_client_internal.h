// Pieces of json_rpc_call exposed for the unit tests and fuzz targets.
// Nothing outside rpc/json_rpc.cpp and the tests should need them.
#pragma once

#include <cstddef>
#include <jansson.h>

#include "rpc/json_rpc.h"

// Headers picked out of one reply; zero-filled at the start of a call.
// The texts are heap-owned (free()) until handed over to another thread.
struct response_headers {
    char *longpoll_path;   // "X-Long-Polling"
    char *reject_reason;   // "X-Reject-Reason"
    char *stratum_url;     // "X-Stratum"
    size_t content_length; // "Content-Length"; 0 when absent
};

// The body of one reply; bytes (heap, free()) is always NUL-terminated.
struct response_body {
    char *bytes;
    size_t size;
    size_t capacity;
    const response_headers *headers;  // for content_length when growing
    bool over_cap;                    // refused: more than max_reply_body bytes
};

// libcurl write callback: appends size*nmemb bytes to the response_body
// at userdata. Returns the count taken, or 0 when the buffer cannot grow
// or the body would pass max_reply_body (over_cap is then set).
size_t all_data_cb(const void *ptr, size_t size, size_t nmemb, void *userdata);

// libcurl header callback for one header line (with its line end, not
// NUL-terminated): stores the four known headers into the
// response_headers at userdata. Always returns size*nmemb.
size_t resp_hdr_cb(void *ptr, size_t size, size_t nmemb, void *userdata);

// Copies the len bytes of text into a new heap text (free()) in which every
// integer literal outside strings that does not fit a signed 32-bit value
// gets ".0" appended, so the JSON parser reads it as a real. Null when
// memory is exhausted. out_len (optional) receives the new length.
char *rewrite_large_integers(const char *text, size_t len, size_t *out_len = nullptr);

// Judges a parsed JSON-RPC reply (reference taken over). Returns it when
// "result" is present and "error" absent or null, with a "reject-reason"
// member added from reject_reason when that is given; otherwise releases
// it and returns null, after logging "JSON-RPC call failed: %s" -- unless
// failure is given and the reply carries an error, which is then
// described in failure (rpc_error, code, message) instead.
json_t *json_rpc_judge(json_t *reply, const char *reject_reason, rpc_failure *failure = nullptr);

// Parses a reply body of len bytes: large-integer rewrite, then JSON.
// Logs "JSON decode failed(%d): %s" on a parse failure. New reference or
// null.
json_t *json_rpc_parse(const char *body, size_t len);

// Writes one entry of libcurl's verbose trace to standard error with the
// values of "Authorization" and "Proxy-Authorization" headers masked and
// every line through printable(). type is a curl_infotype.
void json_rpc_trace(int type, const char *data, size_t size);

// What a reply's "X-Stratum" value asks of a client that reached the
// server at server_url.
enum class stratum_switch {
    follow,          // stratum+tcps://, or stratum+tcp:// from a plain server
    refuse_plain,    // stratum+tcp:// from an https server: no TLS downgrade
    ignore,          // not a Stratum URL
};
stratum_switch judge_stratum_switch(const char *server_url, const char *value);
