// How houndd reaches a server: the settings every connection shares.
#pragma once

#include <string>

#include <curl/curl.h>

namespace net {

struct ConnectionSettings {
    std::string proxy;                 // -x; empty: none given (libcurl's own environment rules apply)
    long proxy_type = CURLPROXY_HTTP;  // from the proxy URL's scheme
    std::string cert;                  // --cert CA file; empty: the system's
    int timeout = 0;                   // -T seconds; 0: none given
    bool redirect = true;              // --no-redirect turns it off
};

}  // namespace net
