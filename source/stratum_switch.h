// Whether to follow a server's "X-Stratum" header. Pure.
#pragma once

#include <string_view>

namespace source {

enum class StratumSwitch {
    follow,        // stratum+tcps://, or stratum+tcp:// from a plain-text server
    refuse_plain,  // stratum+tcp:// from an https server: no TLS downgrade
    ignore,        // not a Stratum URL
};

// What an "X-Stratum" value asks of a client that reached the server at
// server_url (schemes in any case).
StratumSwitch judge_stratum_switch(std::string_view server_url, std::string_view value);

}  // namespace source
