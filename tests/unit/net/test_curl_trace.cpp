// libcurl's verbose trace as it reaches the log: credentials masked, the
// peers' text filtered, bodies left out.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include "live_log.h"
#include "net/curl_trace.h"

namespace {

using namespace net;

// Feeds write_trace() one libcurl debug record at a time and compares the complete log text, so a
// changed prefix, mask or line split fails here. The prefix follows the record type: "> " for
// headers sent, "< " for headers received and "* " for libcurl's own text.
TEST(WriteTrace, HeadersOutMaskedLinesFilteredBodiesLeftOut)
{
    using detail::TraceStyle;
    // An empty want means the record must log nothing. In http style the blank line that ends the
    // headers is dropped, while the blank line inside "Connected\n\nagain" stays as "* ".
    struct { TraceStyle style; int type; const char *data; const char *want; } cases[] = {
        {TraceStyle::http, CURLINFO_HEADER_OUT, "POST / HTTP/1.1\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n",
         "> POST / HTTP/1.1\n> Authorization: Basic <hidden>\n"},
        {TraceStyle::http, CURLINFO_HEADER_OUT, "proxy-authorization:   Digest abc def\r\n",
         "> proxy-authorization: Digest <hidden>\n"},
        {TraceStyle::http, CURLINFO_HEADER_IN, "X-Stratum: a\x1b[2J\r\n", "< X-Stratum: a?[2J\n"},
        {TraceStyle::http, CURLINFO_TEXT, "Connected\n\nagain", "* Connected\n* \n* again\n"},
        {TraceStyle::http, CURLINFO_DATA_IN, "{\"result\": 1}", ""},
        {TraceStyle::http, CURLINFO_DATA_OUT, "secret", ""},
        {TraceStyle::http, CURLINFO_SSL_DATA_IN, "x", ""},
        // The Stratum proxy set-up: the name alone, and the blank line kept.
        {TraceStyle::proxy_setup, CURLINFO_HEADER_OUT,
         "CONNECT h:1 HTTP/1.1\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n",
         "> CONNECT h:1 HTTP/1.1\n> Proxy-Authorization: <masked>\n> \n"},
        {TraceStyle::proxy_setup, CURLINFO_HEADER_IN, "HTTP/1.1 403 No\x1b[2J\r\n\r\n", "< HTTP/1.1 403 No?[2J\n< \n"},
        {TraceStyle::proxy_setup, CURLINFO_DATA_OUT, "secret", ""},
    };
    for (const auto &c : cases) {
        // Made anew for each row, so text from one row can't reach the next comparison.
        LiveLog cap;
        detail::write_trace(c.type, c.data, c.style);
        EXPECT_EQ(cap.text(), c.want) << c.data;
    }
}

}  // namespace
