// JSON-RPC over HTTP through a caller-owned libcurl easy handle.
#pragma once

#include <curl/curl.h>
#include <jansson.h>

enum {
    RPC_CALL_LONGPOLL = 1,  // opt_timeout limit, keep-alive, time-out not logged
    RPC_CALL_404_OK = 2,    // HTTP 404 is reported as transport code 0, unlogged
};

// Posts rpc_req to url and returns the whole parsed reply (caller owns the
// reference), or null on any failure. curl_err (optional) receives
// libcurl's result code. Resets the handle before returning.
json_t *json_rpc_call(CURL *curl, const char *url, const char *userpass,
                      const char *rpc_req, int *curl_err, int flags);

int sockopt_keepalive_cb(void *userdata, curl_socket_t fd, curlsocktype purpose);
