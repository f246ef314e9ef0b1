// libcurl's verbose trace (-P), written to the log: each line of an entry
// marked "* " (libcurl's text), "< " (received header) or "> " (sent
// header) and put through printable(), since header lines are the peers'
// words; bodies and TLS records are left out, and the values of
// credential headers are masked. The HTTP client and the Stratum
// connection's proxy set-up share it.
#pragma once

#include <string>
#include <string_view>

namespace net::detail {

// What each trace has always shown.
enum class TraceStyle {
    // The HTTP client's: blank header lines are left out; a credential
    // header keeps its scheme word, so that the trace still shows which
    // authentication was used: "> Authorization: Basic <hidden>".
    http,
    // The Stratum connection's proxy set-up: every line; a credential
    // header shows its name alone: "> Proxy-Authorization: <masked>".
    proxy_setup,
};

// The masker: line ("Name: value", no line end) as the trace shows it,
// with the value of an "Authorization" or "Proxy-Authorization" header
// (any case) masked in the given style; every other line through
// printable().
std::string trace_line_text(std::string_view line, TraceStyle style);

// Writes one entry of libcurl's trace with one log_raw. type is a
// curl_infotype.
void write_trace(int type, std::string_view data, TraceStyle style);

}  // namespace net::detail
