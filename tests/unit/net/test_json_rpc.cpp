// JSON-RPC over HTTP: the reply-text rewrite, header capture, body
// accumulation and judging in isolation, then whole calls through real
// libcurl against a scripted HTTP server on 127.0.0.1 (for replies a real
// node will not give on demand).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "app/options.h"
#include "rpc/json_rpc.h"
#include "rpc/json_rpc_internal.h"
#include "util/thread_queue.h"
#include "rpc_test_support.h"

namespace {

// The rewriter returns a malloc'd, NUL-terminated string that the caller owns, so it is copied
// into a std::string and freed here. Input goes in as pointer and length.
std::string rewrite(const std::string &in)
{
    char *out = rewrite_large_integers(in.data(), in.size());
    std::string s(out);
    free(out);
    return s;
}

TEST(RewriteLargeIntegers, OnlyPlainIntegersOfAtLeast2To31OutsideStringsBecomeReals)
{
    // Where both strings are equal the text must come through untouched. The boundary is 2^31:
    // 2147483647 stays an integer, while 2147483648 gains ".0" and so parses as a real.
    struct { const char *in, *out; } cases[] = {
        // The one of four that needs it.
        {R"({"a":4294967296,"b":2147483647,"c":"12345678901","d":1e10})",
         R"({"a":4294967296.0,"b":2147483647,"c":"12345678901","d":1e10})"},
        {"[2147483648]", "[2147483648.0]"},
        {"[2147483647, 1234, 0]", "[2147483647, 1234, 0]"},
        // The sign takes no part: the digits decide.
        {"[-2147483648,-2147483647]", "[-2147483648.0,-2147483647]"},
        // Beyond 64 bits is still rewritten.
        {"[99999999999999999999999]", "[99999999999999999999999.0]"},
        // Fractions and exponents are reals already.
        {"[12345678901.5,5000000000e0,5000000000E+1]", "[12345678901.5,5000000000e0,5000000000E+1]"},
        // An escaped quote does not end the string.
        {R"(["a\"4294967296",5000000000])", R"(["a\"4294967296",5000000000.0])"},
        {R"(["\\",5000000000])", R"(["\\",5000000000.0])"},
        // Leading zeros count as digits, the value decides.
        {"[00000000001]", "[00000000001]"},
        // A number running to the end of the text is not examined.
        {"4294967296", "4294967296"},
        {"[4294967296", "[4294967296"},
        // A trailing backslash is copied and ends the scan.
        {"[\"abc\\", "[\"abc\\"},
        {"", ""},
    };
    // The input is printed on failure, because the loop gives no other hint of which row was
    // wrong.
    for (const auto &c : cases)
        EXPECT_EQ(rewrite(c.in), c.out) << c.in;
}

TEST(RewriteLargeIntegers, RewrittenValuesParseAsRealsOfTheSameValue)
{
    // Only the first number reaches 2^31, so the two members must come out of the same parse with
    // different JSON types.
    const char body[] = R"({"result":{"coinbasevalue":5000000000,"height":12},"error":null,"id":0})";
    json_t *v = json_rpc_parse(body, strlen(body));
    ASSERT_TRUE(v);
    json_t *cbv = json_object_get(json_object_get(v, "result"), "coinbasevalue");
    ASSERT_TRUE(json_is_real(cbv));
    // Exact comparison is sound here: 5000000000 lies far below 2^53, so a double holds it without
    // rounding.
    EXPECT_EQ(json_real_value(cbv), 5000000000.0);
    EXPECT_TRUE(json_is_integer(json_object_get(json_object_get(v, "result"), "height")));
    // json_object_get hands out borrowed references, so releasing the root is enough.
    json_decref(v);
}

TEST(JsonRpcParse, NulByteInsideTheBodyIsAnErrorNotTheEndOfTheReply)
{
    // The literal holds 12 bytes of valid JSON, a NUL and 7 more bytes. A parser that stopped at
    // the NUL would accept the reply and lose the rest unnoticed.
    const char body[] = "{\"result\":1}\0garbage";
    stderr_capture cap;
    // sizeof also counts the literal's own terminator, hence the minus 1. strlen would give 12 and
    // leave the embedded NUL out of the test.
    EXPECT_EQ(json_rpc_parse(body, sizeof body - 1), nullptr);
    EXPECT_NE(cap.text().find("JSON decode failed("), std::string::npos);
}

// Plays libcurl's part: one header line per call, given as size times count. It passes the
// callback's return value on, since libcurl treats any count other than the one it offered as an
// error.
size_t feed_header(response_headers *h, const std::string &line)
{
    std::string copy = line;  // the callback gets bytes without a terminator
    return resp_hdr_cb(copy.data(), 1, copy.size(), h);
}

// Frees the strings that resp_hdr_cb stored, then zeroes the struct so that no freed pointer is
// left for a later call to free again. Fields that were never set are null, which free accepts.
void clear_headers(response_headers *h)
{
    free(h->longpoll_path);
    free(h->reject_reason);
    free(h->stratum_url);
    *h = {};
}

TEST(RespHdrCb, PicksTheFourHeadersTrimmedAndCaseBlind)
{
    // A null column means that the field must stay null, and a length of 0 that no usable
    // Content-Length was read. "12ab" gives 12, because the digits before the first other
    // character count.
    struct {
        const char *line;
        const char *lp, *reject, *stratum;
        size_t length;
    } cases[] = {
        {"x-long-polling:   /LP  \r\n", "/LP", nullptr, nullptr, 0},
        {"X-Long-Polling: \t \r\n", nullptr, nullptr, nullptr, 0},
        {"X-Reject-Reason: high-hash\r\n", nullptr, "high-hash", nullptr, 0},
        {"X-STRATUM: stratum+tcp://h:1\r\n", nullptr, nullptr, "stratum+tcp://h:1", 0},
        {"Content-Length: 1234\r\n", nullptr, nullptr, nullptr, 1234},
        {"content-length: 12ab\r\n", nullptr, nullptr, nullptr, 12},
        {"Content-Length: abc\r\n", nullptr, nullptr, nullptr, 0},
        // The name is not trimmed: a blank before the colon makes it another header.
        {"X-Reject-Reason : r\r\n", nullptr, nullptr, nullptr, 0},
        {"X-Stratum-Extra: v\r\n", nullptr, nullptr, nullptr, 0},
        {": value\r\n", nullptr, nullptr, nullptr, 0},
        {"X-Stratum:", nullptr, nullptr, nullptr, 0},
        {"HTTP/1.1 200 OK\r\n", nullptr, nullptr, nullptr, 0},
        {"\r\n", nullptr, nullptr, nullptr, 0},
        // Only the first colon separates; the value keeps the rest.
        {"X-Long-Polling: http://h:8/lp\r\n", "http://h:8/lp", nullptr, nullptr, 0},
    };
    for (const auto &c : cases) {
        // Each row starts from a zeroed struct, so a value left by an earlier line cannot satisfy
        // a later one.
        response_headers h = {};
        // The whole length must be reported even for lines that are ignored, such as the status
        // line or the blank line; anything less would make libcurl abort the transfer.
        EXPECT_EQ(feed_header(&h, c.line), strlen(c.line));
        // Compares without handing null to strcmp. When null is wanted an empty string does not
        // pass, so a header holding only blanks has to leave its pointer unset.
        auto eq = [](const char *got, const char *want) {
            return want ? got && !strcmp(got, want) : got == nullptr;
        };
        EXPECT_TRUE(eq(h.longpoll_path, c.lp)) << c.line;
        EXPECT_TRUE(eq(h.reject_reason, c.reject)) << c.line;
        EXPECT_TRUE(eq(h.stratum_url, c.stratum)) << c.line;
        EXPECT_EQ(h.content_length, c.length) << c.line;
        clear_headers(&h);
    }
}

TEST(RespHdrCb, ALaterLineReplacesTheEarlierValue)
{
    response_headers h = {};
    feed_header(&h, "X-Reject-Reason: first\r\n");
    // The second line also spells the name in lower case, so the replacement has to find the same
    // field through the case-blind match.
    feed_header(&h, "x-reject-reason: second\r\n");
    ASSERT_TRUE(h.reject_reason);
    EXPECT_STREQ(h.reject_reason, "second");
    clear_headers(&h);
}

TEST(AllDataCb, ManyChunksWithoutLengthArriveWholeAndTerminated)
{
    response_headers h = {};
    response_body b = {};
    b.headers = &h;
    std::string sent;
    // Lengths run from 1 to 97 and letters from a to z at different periods, so lost or swapped
    // chunks show up in the comparison. For example, i = 100 gives 4 letters 'w'.
    for (int i = 0; i < 5000; i++) {
        std::string chunk(1 + i % 97, static_cast<char>('a' + i % 26));
        ASSERT_EQ(all_data_cb(chunk.data(), 1, chunk.size(), &b), chunk.size());
        sent += chunk;
    }
    // Fatal on purpose: the lines below read b.size bytes and the one after them, which is only
    // sensible once the size is known to be right.
    ASSERT_EQ(b.size, sent.size());
    EXPECT_EQ(std::string(b.bytes, b.size), sent);
    EXPECT_EQ(b.bytes[b.size], '\0');
    // size leaves the terminator out, so the capacity must be greater than it, not merely equal.
    EXPECT_GT(b.capacity, b.size);
    free(b.bytes);
}

TEST(AllDataCb, FirstChunkAllocatesTheAnnouncedLengthPlusOne)
{
    // The extra byte in 1001 and 501 is for the terminator. With 500 bytes arriving after an
    // announced 100, the need decides: 500 + 1. With nothing announced, or 2^40, the first
    // allocation is 16384.
    struct { size_t announced, first_chunk, want_capacity; } cases[] = {
        {1000, 10, 1001},
        {0, 10, 16384},                      // nothing announced
        {100, 500, 501},                     // more than announced: what is needed
        {size_t(1) << 40, 10, 16384},        // absurd lengths are not trusted
    };
    for (const auto &c : cases) {
        response_headers h = {};
        // Set directly, in place of a Content-Length line going through resp_hdr_cb; the body
        // callback reads the announced length through b.headers.
        h.content_length = c.announced;
        response_body b = {};
        b.headers = &h;
        std::string chunk(c.first_chunk, 'x');
        ASSERT_EQ(all_data_cb(chunk.data(), 1, chunk.size(), &b), chunk.size());
        EXPECT_EQ(b.capacity, c.want_capacity) << c.announced;
        free(b.bytes);
    }
}

TEST(AllDataCb, GrowthWithoutLengthIsLimitedTo8MiBPerStep)
{
    response_headers h = {};
    response_body b = {};
    b.headers = &h;
    // Eight chunks of 4 MiB make 32 MiB, enough to tell limited growth from plain doubling: a step
    // from 16 to 32 MiB would add 16 MiB and break the limit.
    std::vector<char> chunk(4 << 20, 'y');
    size_t last = 0;
    for (int i = 0; i < 8; i++) {
        ASSERT_EQ(all_data_cb(chunk.data(), 1, chunk.size(), &b), chunk.size());
        // The first allocation has no earlier capacity to be measured against, so the check starts
        // with the second chunk.
        if (last) {
            EXPECT_LE(b.capacity - last, size_t(8388608));
        }
        last = b.capacity;
    }
    EXPECT_EQ(b.size, 8 * chunk.size());
    free(b.bytes);
}

TEST(AllDataCb, BodiesOverTheCapAreRefused)
{
    response_headers h = {};
    response_body b = {};
    b.headers = &h;
    std::vector<char> chunk(8 << 20, ' ');
    // Fills the body in 8 MiB steps until exactly the cap is reached; the size check after the
    // loop confirms that the last step did not pass it.
    for (size_t sent = 0; sent < max_reply_body; sent += chunk.size())
        ASSERT_EQ(all_data_cb(chunk.data(), 1, chunk.size(), &b), chunk.size());
    EXPECT_FALSE(b.over_cap);
    EXPECT_EQ(b.size, max_reply_body);  // the cap itself is taken
    // One byte beyond the cap is refused by returning 0, which libcurl takes as a write error.
    // over_cap then records the reason, and the size shows that the refused byte was not stored.
    EXPECT_EQ(all_data_cb(chunk.data(), 1, 1, &b), 0u);
    EXPECT_TRUE(b.over_cap);
    EXPECT_EQ(b.size, max_reply_body);
    // Growth must stop at the cap plus one byte for the terminator, even if a regular step would
    // go further.
    EXPECT_LE(b.capacity, max_reply_body + 1);
    free(b.bytes);
}

// Runs parse and judge under one capture, so the log holds the messages of both. json_rpc_judge
// takes over the parsed value: it returns it on success and null on failure, so callers release
// only what they get back.
json_t *judge_text(const char *body, const char *reason, std::string *log)
{
    stderr_capture cap;
    json_t *v = json_rpc_parse(body, strlen(body));
    if (v)
        v = json_rpc_judge(v, reason);
    *log = cap.text();
    return v;
}

TEST(JsonRpcJudge, ResultPresentAndErrorAbsentOrNullSucceeds)
{
    // Presence of "result" counts, not its value: null and false both succeed. "error" may be
    // missing or null, but any other value fails the call even when a result is there.
    struct { const char *body; bool ok; const char *logged; } cases[] = {
        {R"({"result":null,"error":null,"id":0})", true, nullptr},
        {R"({"result":false})", true, nullptr},
        {R"({"result":{"a":1},"error":null})", true, nullptr},
        {R"({"id":0})", false, "JSON-RPC call failed: (unknown reason)"},
        {R"({"error":null,"id":0})", false, "JSON-RPC call failed: null"},
        {R"({"result":1,"error":"boom"})", false, "JSON-RPC call failed: \"boom\""},
        {R"({"result":null,"error":{"code":-1,"message":"no"}})", false,
         "JSON-RPC call failed: {\n   \"code\": -1,\n   \"message\": \"no\"\n}"},
        // jansson escapes C0 controls in strings but not DEL or C1 controls.
        {R"({"error":{"message":"a\u007fb\u009b31m\u001b"}})", false,
         "JSON-RPC call failed: {\n   \"message\": \"a?b?31m\\u001B\"\n}\n"},
        {R"([1,2])", false, "JSON-RPC call failed: (unknown reason)"},
    };
    for (const auto &c : cases) {
        std::string log;
        // A null reason stands for a reply that came without a reject header.
        json_t *v = judge_text(c.body, nullptr, &log);
        EXPECT_EQ(v != nullptr, c.ok) << c.body;
        if (c.logged)
            EXPECT_NE(log.find(c.logged), std::string::npos) << c.body << "\n" << log;
        else
            EXPECT_EQ(log, "") << c.body;
        // Also reached with null for the failing rows, which json_decref accepts.
        json_decref(v);
    }
}

TEST(JsonRpcJudge, ErrorsAreDescribedUnloggedToACallerThatAsks)
{
    // Without an integer code the code is 0. Without a message the whole error value is dumped as
    // compact JSON, so a plain string keeps its quotes. In a message each control character
    // becomes '?', so a newline cannot start what looks like a new log line.
    struct { const char *body; int code; const char *message; } cases[] = {
        {R"({"jsonrpc":"2.0","error":{"code":-10,"message":"in initial sync"},"id":0})", -10, "in initial sync"},
        {R"({"result":null,"error":{"code":-32601,"message":"Method not found"}})", -32601, "Method not found"},
        {R"({"error":{"code":"x","message":"m"}})", 0, "m"},
        {R"({"error":{"code":-9}})", -9, R"({"code": -9})"},
        {R"({"error":"busy"})", 0, R"("busy")"},
        {R"({"error":{"code":-1,"message":"a\n[2026-01-01 00:00:00] forged\u001b[31m"}})", -1,
         "a?[2026-01-01 00:00:00] forged?[31m"},
    };
    for (const auto &c : cases) {
        // Passing a failure struct turns logging off for replies that carry an error, and the
        // caller decides what to report; hence the empty capture expected below.
        rpc_failure f = {};
        stderr_capture cap;
        json_t *v = json_rpc_parse(c.body, strlen(c.body));
        ASSERT_TRUE(v) << c.body;
        // The parsed value is not released here, because the judge consumes it when it returns
        // null.
        EXPECT_EQ(json_rpc_judge(v, nullptr, &f), nullptr) << c.body;
        EXPECT_EQ(cap.text(), "") << c.body;
        EXPECT_TRUE(f.rpc_error) << c.body;
        EXPECT_EQ(f.code, c.code) << c.body;
        EXPECT_STREQ(f.message, c.message) << c.body;
    }
    // A long message is cut to fit.
    std::string body = R"({"error":{"code":-1,"message":")" + std::string(1000, 'm') + "\"}}";
    rpc_failure f = {};
    EXPECT_EQ(json_rpc_judge(json_rpc_parse(body.data(), body.size()), nullptr, &f), nullptr);
    // The message is a fixed array inside the struct, so the 1000 letters are cut to its size less
    // one byte for the terminator.
    EXPECT_EQ(std::string(f.message), std::string(sizeof f.message - 1, 'm'));
    // Without an error there is nothing to describe: logged as before.
    stderr_capture cap;
    f = {};
    // The length 8 is exactly that of {"id":0}. rpc_error staying false tells the caller that the
    // struct describes nothing, so the judge logs the failure itself.
    EXPECT_EQ(json_rpc_judge(json_rpc_parse("{\"id\":0}", 8), nullptr, &f), nullptr);
    EXPECT_FALSE(f.rpc_error);
    EXPECT_NE(cap.text().find("JSON-RPC call failed: (unknown reason)"), std::string::npos);
}

TEST(StratumSwitch, TlsIsNeverGivenUp)
{
    // Both schemes are compared without regard to case. Only the pair of an https server and a
    // stratum+tcp value is refused; values without one of the two known prefixes are ignored
    // whatever the server is, and a null server counts as not TLS.
    struct { const char *server, *value; stratum_switch want; } cases[] = {
        {"http://pool:8332/", "stratum+tcp://pool:3333", stratum_switch::follow},
        {"http://pool:8332/", "STRATUM+TCPS://pool:3334", stratum_switch::follow},
        {"https://pool:8332/", "stratum+tcps://pool:3334", stratum_switch::follow},
        {"HTTPS://pool:8332/", "stratum+tcp://pool:3333", stratum_switch::refuse_plain},
        {"https://pool:8332/", "Stratum+Tcp://other:3333", stratum_switch::refuse_plain},
        {"http://pool:8332/", "http://pool:3333", stratum_switch::ignore},
        {"https://pool:8332/", "stratum+udp://pool:3333", stratum_switch::ignore},
        {"http://pool:8332/", "stratum+tcp:/pool", stratum_switch::ignore},
        {"https://pool:8332/", "", stratum_switch::ignore},
        {nullptr, "stratum+tcp://pool:3333", stratum_switch::follow},
    };
    for (const auto &c : cases)
        EXPECT_EQ(judge_stratum_switch(c.server, c.value), c.want)
            << (c.server ? c.server : "(none)") << " + " << c.value;
}

TEST(JsonRpcJudge, RejectReasonBecomesAMemberReplacingAnyOfThatName)
{
    std::string log;
    // The body already has a member of that name, so the reason from the header has to overwrite
    // it while the other members stay as they were.
    json_t *v = judge_text(R"({"result":false,"error":null,"reject-reason":"old"})", "duplicate", &log);
    ASSERT_TRUE(v);
    EXPECT_STREQ(json_string_value(json_object_get(v, "reject-reason")), "duplicate");
    EXPECT_TRUE(json_is_false(json_object_get(v, "result")));
    json_decref(v);
}

TEST(SockoptKeepalive, TurnsOnKeepAliveWith50SecondsIdle)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Called directly with a plain descriptor, as libcurl would do after creating a socket and
    // before connecting it.
    EXPECT_EQ(sockopt_keepalive_cb(nullptr, fd, CURLSOCKTYPE_IPCXN), CURL_SOCKOPT_OK);
    int on = 0, idle = 0;
    socklen_t len = sizeof on;
    getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &len);
    // getsockopt writes the length back, so it is set again before the second query.
    len = sizeof idle;
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &len);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(idle, 50);
    close(fd);
    // The descriptor is closed by now, so setting the options fails. The callback must report
    // that, which makes libcurl give up the connection.
    EXPECT_EQ(sockopt_keepalive_cb(nullptr, fd, CURLSOCKTYPE_IPCXN), CURL_SOCKOPT_ERROR);
}

// ---- whole calls against the scripted server ----

const char getwork_req[] = "{\"method\": \"getwork\", \"params\": [], \"id\":0}\r\n";

// Owns the reply and releases it at the end of the scope. It is handed around by pointer, since a
// copy would release the same reply twice. curl_err starts at -1, which is no libcurl code, so a
// call that never set it would be noticed.
struct call_result {
    json_t *reply = nullptr;
    int curl_err = -1;
    std::string log;
    ~call_result() { json_decref(reply); }
};

// Runs one call on a fresh handle, so no connection or option carries over between calls. Results
// go out through a pointer because ASSERT macros need a function that returns void; after such a
// failure the reply is still null.
void call(const scripted_server &srv, call_result *r, int flags = 0, const char *path = "/",
          const char *userpass = "user:pass")
{
    CURL *curl = curl_easy_init();
    ASSERT_TRUE(curl);
    stderr_capture cap;
    r->reply = json_rpc_call(curl, srv.url(path).c_str(), userpass, getwork_req, &r->curl_err, flags);
    r->log = cap.text();
    curl_easy_cleanup(curl);
}

TEST(JsonRpcCall, PostsTheRequestWithItsHeadersAndBasicAuthAndDecodesGzip)
{
    // The script is a JSON array with one entry per expected request. The body is JSON text inside
    // a JSON string, which is why its quotes are escaped.
    scripted_server srv(R"([{"body": "{\"result\": {\"big\": 5000000000}, \"error\": null, \"id\": 0}", "gzip": true}])");
    ASSERT_GT(srv.port(), 0);
    call_result r;
    call(srv, &r);
    ASSERT_TRUE(r.reply) << r.log;
    EXPECT_EQ(r.curl_err, 0);
    EXPECT_EQ(r.log, "");
    // Shows that decompression comes before the integer rewrite: 5000000000 is only visible as a
    // number in the unpacked text.
    EXPECT_TRUE(json_is_real(json_object_get(json_object_get(r.reply, "result"), "big")));
    EXPECT_TRUE(json_object_get(r.reply, "id"));

    // The recorded requests come as a new reference, released at the end of the test; everything
    // taken out of them below is borrowed.
    json_t *reqs = srv.requests();
    ASSERT_EQ(json_array_size(reqs), 1u);
    json_t *req = json_array_get(reqs, 0);
    json_t *h = json_object_get(req, "headers");
    EXPECT_STREQ(json_string_value(json_object_get(req, "method")), "POST");
    // The body must arrive byte for byte, including the line end that closes the request text.
    EXPECT_STREQ(json_string_value(json_object_get(req, "body")), getwork_req);
    EXPECT_STREQ(json_string_value(json_object_get(h, "content-type")), "application/json");
    EXPECT_STREQ(json_string_value(json_object_get(h, "user-agent")), "orehound/2.5.1");
    EXPECT_STREQ(json_string_value(json_object_get(h, "x-mining-extensions")), "midstate");
    EXPECT_STREQ(json_string_value(json_object_get(h, "authorization")), "Basic dXNlcjpwYXNz");
    EXPECT_NE(std::string(json_string_value(json_object_get(h, "accept-encoding"))).find("gzip"),
              std::string::npos);
    EXPECT_FALSE(json_object_get(h, "accept"));
    EXPECT_FALSE(json_object_get(h, "expect"));
    json_decref(reqs);
}

TEST(JsonRpcCall, FailuresAreLoggedOnceAndReturnNothing)
{
    // A curl_err of 0 with no reply means that the transfer worked and the content was at fault.
    // The 404 flag excuses a 404 only, as the row with status 500 shows. In the last row 12 bytes
    // arrive where 100000000000 were announced, so the transfer counts as partial.
    struct {
        const char *name;
        const char *reply;
        int flags;
        int curl_err;
        const char *logged;  // null: nothing at all
    } cases[] = {
        {"404 allowed", R"({"status": 404})", RPC_CALL_404_OK, 0, nullptr},
        {"404", R"({"status": 404})", 0, CURLE_HTTP_RETURNED_ERROR, "HTTP request failed: "},
        {"500 under 404 ok", R"({"status": 500, "body": "{\"result\":1}"})", RPC_CALL_404_OK,
         CURLE_HTTP_RETURNED_ERROR, "HTTP request failed: "},
        {"empty body", R"({"body": ""})", 0, 0, "Empty data received in json_rpc_call."},
        {"invalid JSON", R"({"body": "{\"result\": tru"})", 0, 0, "JSON decode failed(1): "},
        {"no result", R"({"body": "{\"id\": 0}"})", 0, 0, "JSON-RPC call failed: (unknown reason)"},
        {"error", R"({"body": "{\"result\": null, \"error\": {\"code\": -8}}"})", 0, 0,
         "JSON-RPC call failed: {\n   \"code\": -8\n}"},
        {"hang up", R"({"hang_up": true})", 0, CURLE_GOT_NOTHING, "HTTP request failed: "},
        {"announced more than sent", R"({"body": "{\"result\":1}", "content_length": 100000000000})", 0,
         CURLE_PARTIAL_FILE, "HTTP request failed: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new server per row, so each script is used from its first entry.
        scripted_server srv(std::string("[") + c.reply + "]");
        call_result r;
        call(srv, &r, c.flags);
        EXPECT_EQ(r.reply, nullptr);
        EXPECT_EQ(r.curl_err, c.curl_err);
        if (c.logged)
            EXPECT_NE(r.log.find(c.logged), std::string::npos) << r.log;
        else
            EXPECT_EQ(r.log, "");
    }
}

TEST(JsonRpcCall, BodiesInManyPiecesAndWithoutLengthArriveWhole)
{
    std::string big(200000, 'a');
    // The quotes are escaped once for C++ and once for the script, because this text is pasted
    // into a JSON string below.
    std::string body = "{\\\"result\\\": \\\"" + big + "\\\", \\\"error\\\": null}";
    // With "chunked" and "close" no length is announced and the buffer has to grow as data comes
    // in; "length" takes the path where the size is known beforehand. Fifty pieces of a body of
    // some 200000 bytes are about 4000 bytes each.
    for (const char *framing : {"chunked", "close", "length"}) {
        SCOPED_TRACE(framing);
        scripted_server srv(std::string(R"([{"pieces": 50, "framing": ")") + framing +
                            R"(", "body": ")" + body + "\"}]");
        call_result r;
        call(srv, &r);
        ASSERT_TRUE(r.reply) << r.log;
        EXPECT_EQ(json_string_value(json_object_get(r.reply, "result")), big);
    }
}

TEST(JsonRpcCall, RejectReasonHeaderIsAddedToTheReply)
{
    // The result is false but the error is null, so the call still succeeds, and the reason taken
    // from the header is the only hint of why the server said no.
    scripted_server srv(R"([{"body": "{\"result\": false, \"error\": null}", "headers": [["X-Reject-Reason", "stale-prevblk"]]}])");
    call_result r;
    call(srv, &r);
    ASSERT_TRUE(r.reply) << r.log;
    EXPECT_STREQ(json_string_value(json_object_get(r.reply, "reject-reason")), "stale-prevblk");
}

TEST(JsonRpcCall, RedirectsAreFollowedOnlyWhenAllowed)
{
    // Two entries: the redirect and the reply at its target. Status 307 obliges the client to
    // repeat the request with the same method, which the recorded second request confirms.
    scripted_server srv(R"([{"status": 307, "headers": [["Location", "/moved"]]},
                             {"body": "{\"result\": 7, \"error\": null}"}])");
    call_result r;
    call(srv, &r);
    ASSERT_TRUE(r.reply) << r.log;
    EXPECT_EQ(json_integer_value(json_object_get(r.reply, "result")), 7);
    json_t *reqs = srv.requests();
    ASSERT_EQ(json_array_size(reqs), 2u);
    EXPECT_STREQ(json_string_value(json_object_get(json_array_get(reqs, 1), "path")), "/moved");
    EXPECT_STREQ(json_string_value(json_object_get(json_array_get(reqs, 1), "method")), "POST");
    json_decref(reqs);

    scripted_server srv2(R"([{"status": 307, "headers": [["Location", "/moved"]]}])");
    // A global option, put back right after the call and before the checks, so that the tests that
    // follow see it as it was.
    opt_redirect = false;
    call_result r2;
    call(srv2, &r2);
    opt_redirect = true;
    EXPECT_EQ(r2.reply, nullptr);
    // A 307 is not among the HTTP errors that fail a transfer, so without following it the call is
    // left with an empty body, and that is what gets logged.
    EXPECT_NE(r2.log.find("Empty data received in json_rpc_call."), std::string::npos);
}

// A listening socket that counts the connections made to it.
struct listener {
    // The port is left at 0, so the kernel picks a free one and getsockname reads it back.
    // Connections complete in the kernel once listen has been called, without an accept.
    listener()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        listen(fd, 4);
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~listener() { close(fd); }
    // A listening socket becomes readable when a connection is waiting. The timeout of 0 makes
    // this a look without waiting, and as nothing is accepted a waiting connection is not used up
    // by looking.
    bool reached()
    {
        pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }
    int fd = -1;
    int port = 0;
};

TEST(JsonRpcCall, OnlyHttpAndHttpsAreSpokenRedirectsIncluded)
{
    // A file holding a reply, so that a fetch of it would show.
    char dir[] = "/tmp/jrpcfileXXXXXX";
    // mkdtemp writes the final name into the array, which is why the path is not a string
    // constant.
    ASSERT_TRUE(mkdtemp(dir));
    const std::string file = std::string(dir) + "/reply.json";
    FILE *f = fopen(file.c_str(), "w");
    ASSERT_TRUE(f);
    fputs("{\"result\": 1, \"error\": null}", f);
    fclose(f);
    listener other;
    const std::string elsewhere = "127.0.0.1:" + std::to_string(other.port) + "/";
    // Each target is tried twice: as the URL of the call itself, and as the Location of a redirect
    // from a permitted http server.
    for (const std::string &target : {"file://" + file, "ftp://" + elsewhere, "gopher://" + elsewhere,
                                      "dict://" + elsewhere}) {
        SCOPED_TRACE(target);
        CURL *curl = curl_easy_init();
        ASSERT_TRUE(curl);
        call_result direct;
        {
            // The capture ends with this block, before call() further down opens its own.
            stderr_capture cap;
            direct.reply = json_rpc_call(curl, target.c_str(), "u:p", getwork_req, &direct.curl_err, 0);
            direct.log = cap.text();
        }
        curl_easy_cleanup(curl);
        EXPECT_EQ(direct.reply, nullptr);
        // The refusal comes from libcurl's protocol check, before any connection, so the code
        // differs from that of a failed connect.
        EXPECT_EQ(direct.curl_err, CURLE_UNSUPPORTED_PROTOCOL);
        EXPECT_NE(direct.log.find("HTTP request failed: "), std::string::npos) << direct.log;

        scripted_server srv(R"([{"status": 307, "headers": [["Location", ")" + target + R"("]]}])");
        call_result redirected;
        call(srv, &redirected);
        EXPECT_EQ(redirected.reply, nullptr);
        EXPECT_EQ(redirected.curl_err, CURLE_UNSUPPORTED_PROTOCOL);
        // The error code alone would not show that no connection was made, so the listener is
        // asked as well.
        EXPECT_FALSE(other.reached());
    }
    // The file goes first, since rmdir only removes an empty directory.
    unlink(file.c_str());
    rmdir(dir);
}

TEST(JsonRpcCall, LongPollTimeOutIsQuietAndReportsCode28)
{
    scripted_server srv(R"([{"delay": 3, "body": "{\"result\": 1}"}])");
    // The option is in seconds, so the long poll gives up after 1 while the reply needs 3. It is
    // reset before the checks, as it is shared with the other tests.
    opt_timeout = 1;
    call_result r;
    call(srv, &r, RPC_CALL_LONGPOLL);
    opt_timeout = 0;
    EXPECT_EQ(r.reply, nullptr);
    EXPECT_EQ(r.curl_err, CURLE_OPERATION_TIMEDOUT);
    // Running out of time is a normal end for a long poll, so nothing is logged and the caller
    // learns of it through the code alone.
    EXPECT_EQ(r.log, "");
}

TEST(JsonRpcCall, OtherCallsKeepThe30SecondLimitWhateverTheTimeoutOptionSays)
{
    // The reply comes after 2 seconds with the option at 1, so it can only arrive if the option
    // has no effect on calls without the long-poll flag.
    scripted_server srv(R"([{"delay": 2, "body": "{\"result\": 1}"}])");
    opt_timeout = 1;
    call_result r;
    call(srv, &r, 0);
    opt_timeout = 0;
    EXPECT_TRUE(r.reply) << r.log;
}

TEST(JsonRpcCall, HttpsIsVerifiedAgainstTheGivenCaFile)
{
    scripted_server srv(R"([{"body": "{\"result\": \"tls\"}"}])", true);
    std::string ca = OREHOUND_SOURCE_DIR "/tests/integration/lib/tls/server.pem";
    // opt_cert points into the buffer of ca, so the string must stay alive and unchanged until the
    // pointer is cleared after the call.
    opt_cert = const_cast<char *>(ca.c_str());
    call_result ok;
    call(srv, &ok);
    opt_cert = nullptr;
    ASSERT_TRUE(ok.reply) << ok.log;
    EXPECT_STREQ(json_string_value(json_object_get(ok.reply, "result")), "tls");

    // Without it the self-signed certificate is refused.
    call_result refused;
    // Same server, but with opt_cert null again. The handshake fails before any request is sent,
    // so the script needs no second entry.
    call(srv, &refused);
    EXPECT_EQ(refused.reply, nullptr);
    EXPECT_EQ(refused.curl_err, CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_NE(refused.log.find("HTTP request failed: "), std::string::npos);
}

TEST(JsonRpcCall, VerboseTraceMasksTheCredentials)
{
    scripted_server srv(R"([{"body": "{\"result\": true}"}])");
    // Turns on both the header trace and the dumps of request and response, the places where
    // credentials could show up.
    opt_protocol = true;
    call_result r;
    call(srv, &r, 0, "/", "miner:s3cretpw");
    opt_protocol = false;
    ASSERT_TRUE(r.reply);
    // The header line stays in the trace with its value masked, so a reader can still see that
    // authentication was sent.
    EXPECT_NE(r.log.find("> Authorization: Basic <hidden>"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("JSON protocol request:\n"), std::string::npos);
    EXPECT_NE(r.log.find("JSON protocol response:\n"), std::string::npos);
    EXPECT_EQ(r.log.find("s3cretpw"), std::string::npos);
    EXPECT_EQ(r.log.find("bWluZXI6czNjcmV0cHc"), std::string::npos);  // base64 of the pair
}

TEST(JsonRpcCall, ServerTextReachesTheTraceAndTheDumpsWithoutControlBytes)
{
    // The escapes are decoded on the server side, so real control bytes travel in the body and in
    // the headers.
    scripted_server srv(R"([{"body": "{\"result\": \"a\u007fb\u009b31m\", \"error\": null}",
        "headers": [["X-Long-Polling", "/lp\u001b[31m"], ["X-Reject-Reason", "r\u001b]0;title\u0007"]]}])");
    opt_protocol = true;
    call_result r;
    call(srv, &r);
    opt_protocol = false;
    ASSERT_TRUE(r.reply) << r.log;
    EXPECT_NE(r.log.find("< X-Long-Polling: /lp?[31m\n"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("< X-Reject-Reason: r?]0;title?\n"), std::string::npos) << r.log;
    // Each control character gives one '?', also U+009B, which takes two bytes in UTF-8. The
    // printable rest, such as "31m", stays.
    EXPECT_NE(r.log.find("JSON protocol response:\n{\n   \"result\": \"a?b?31m\""), std::string::npos) << r.log;
    // The carriage return is in the list because header lines arrive with one at their end, and it
    // must not reach the log either.
    for (char bad : {'\x1b', '\x07', '\x7f', '\r'})
        EXPECT_EQ(r.log.find(bad), std::string::npos) << int(bad);
    // C2 9B is the UTF-8 form of U+009B; it is searched as a pair because the loop above looks for
    // single bytes.
    EXPECT_EQ(r.log.find("\xc2\x9b"), std::string::npos);
}

// The hand-offs push the header text onto the Stratum and long-poll
// threads' queues; a small thread table stands in for main's.
class HandOff : public ::testing::Test {
protected:
    // Index 1 stands for the long-poll thread and index 2 for the Stratum thread. thr_info points
    // into the vector, so table_ must not be resized after this. have_gbt is off, as the long-poll
    // header would be ignored otherwise.
    void SetUp() override
    {
        table_.resize(3);
        for (auto &e : table_)
            e.queue = tq_new();
        thr_info = table_.data();
        longpoll_thr_id = 1;
        stratum_thr_id = 2;
        have_stratum = false;
        have_longpoll = false;
        have_gbt = false;
    }
    void TearDown() override
    {
        for (auto &e : table_) {
            // A deadline already past makes tq_pop return at once on an empty queue instead of
            // waiting, which ends the loop.
            struct timespec now = {time(nullptr) - 1, 0};
            // Strings that a test left in a queue belong to whoever pops them, so they are freed
            // here before the queue itself goes.
            while (void *p = tq_pop(e.queue, &now))
                free(p);
            tq_free(e.queue);
        }
        // Cleared so that no global keeps pointing into the table, which dies with the fixture.
        thr_info = nullptr;
        longpoll_thr_id = stratum_thr_id = -1;
        have_stratum = false;
        have_longpoll = false;
        have_gbt = true;
    }
    // Takes one string from the queue of the given thread and frees it. An empty queue gives "",
    // so a test that expects "" checks that nothing was handed over.
    std::string popped(int id)
    {
        struct timespec past = {time(nullptr) - 1, 0};
        char *s = static_cast<char *>(tq_pop(table_[id].queue, &past));
        std::string r = s ? s : "";
        free(s);
        return r;
    }
    std::vector<thr_info_entry> table_;
};

TEST_F(HandOff, StratumUrlIsHandedOverAsReceivedEvenWhenTheBodyFails)
{
    // The body cannot be parsed, yet the Stratum switch must happen, so the hand-off may not
    // depend on the reply. Both headers are present to show that Stratum wins and long polling is
    // not started.
    scripted_server srv(R"([{"body": "not json", "headers": [["X-Stratum", "STRATUM+TCP://pool:3333"], ["X-Long-Polling", "/lp"]]}])");
    call_result r;
    call(srv, &r);
    EXPECT_EQ(r.reply, nullptr);
    EXPECT_TRUE(have_stratum);
    // The scheme keeps its capitals: the comparison ignores case, but the text handed over is not
    // changed.
    EXPECT_EQ(popped(2), "STRATUM+TCP://pool:3333");
    EXPECT_FALSE(have_longpoll);
    EXPECT_EQ(popped(1), "");
}

TEST_F(HandOff, LongPollPathGoesToItsThread)
{
    scripted_server srv(R"([{"body": "{\"result\": 1}", "headers": [["X-Long-Polling", "/lp"]]}])");
    call_result r;
    call(srv, &r);
    ASSERT_TRUE(r.reply);
    EXPECT_TRUE(have_longpoll);
    // The path is passed on as it came in the header, not joined to the server's URL.
    EXPECT_EQ(popped(1), "/lp");
}

// The same decisions as judge_stratum_switch, through real TLS.
TEST_F(HandOff, FromATlsServerOnlyTlsStratumIsFollowed)
{
    std::string ca = OREHOUND_SOURCE_DIR "/tests/integration/lib/tls/server.pem";
    opt_cert = const_cast<char *>(ca.c_str());
    // tls: the reply's server; configured: the -o URL when it is another
    // (a long-poll location elsewhere). Values as JSON text.
    struct { bool tls; const char *configured; const char *value; bool followed; } cases[] = {
        {true, nullptr, "stratum+tcps://pool:3334", true},
        {false, nullptr, "stratum+tcps://pool:3334", true},
        {false, nullptr, "stratum+tcp://pool:3333", true},
        {true, nullptr, R"(stratum+tcp://pool:3333\u001b[31m)", false},
        {true, nullptr, R"(stratum+tcp://pool:3333\u001b[31m)", false},  // said once only
        {false, "https://pool:8332/", "stratum+tcp://pool:3333", false},
    };
    // Collected over all rows, because "said once" can only be checked across calls.
    std::string logs;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        // An earlier row that was followed leaves this set, so it is cleared before each call.
        have_stratum = false;
        // The last row has a plain http server but a configured https URL and is still refused:
        // the configured server's TLS counts too. The string is a heap copy, so it can be freed
        // after the call.
        rpc_url = c.configured ? strdup(c.configured) : nullptr;
        scripted_server srv(std::string(R"([{"body": "{\"result\": 1}", "headers": [["X-Stratum", ")") + c.value +
                                R"("]]}])",
                            c.tls);
        call_result r;
        call(srv, &r);
        free(rpc_url);
        rpc_url = nullptr;
        ASSERT_TRUE(r.reply) << r.log;
        EXPECT_EQ(have_stratum, c.followed);
        // The followed values contain no escapes, so their JSON text equals what arrives in the
        // queue.
        EXPECT_EQ(popped(2), c.followed ? c.value : "");
        logs += r.log;
    }
    opt_cert = nullptr;
    // The escape byte in the header shows as '?' here, so the refusal message is cleaned in the
    // same way as the trace.
    const std::string said = "Refusing the switch from a TLS server to plain-text Stratum at stratum+tcp://pool:3333?[31m\n";
    size_t at = logs.find(said);
    EXPECT_NE(at, std::string::npos) << logs;
    // Searching again from just behind the first hit shows that the second row with the same value
    // added no message.
    EXPECT_EQ(logs.find(said, at + 1), std::string::npos) << logs;
    EXPECT_EQ(logs.find('\x1b'), std::string::npos);
}

TEST_F(HandOff, LongPollHeaderIsIgnoredUnderGetblocktemplate)
{
    // Set after SetUp cleared it; apart from this the script is that of
    // LongPollPathGoesToItsThread, so the flag alone accounts for the different outcome.
    have_gbt = true;
    scripted_server srv(R"([{"body": "{\"result\": 1}", "headers": [["X-Long-Polling", "/lp"]]}])");
    call_result r;
    call(srv, &r);
    EXPECT_FALSE(have_longpoll);
    EXPECT_EQ(popped(1), "");
}

}  // namespace
