// JSON-RPC over HTTP: the reply-text rewrite, header capture, body
// accumulation and judging in isolation, then whole calls of HttpClient
// through real libcurl against a scripted HTTP server on 127.0.0.1 (for
// replies a real node will not give on demand).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "net/http_client.h"
#include "net/http_client_internal.h"
#include "live_log.h"
#include "rpc_test_support.h"

namespace {

using namespace net;

// Tests the JSON-RPC client from the inside out. The first tests call the detail functions
// directly: parse_reply() and judge_reply() on literal text, resp_hdr_cb() and all_data_cb() on
// hand-made buffers. The later ones mostly go through call() or call_url(), which run a real
// HttpClient against a scripted_server whose JSON script fixes the replies. They then look at
// separate outputs: the RpcResult, the text logged during the call, and the line log_failure()
// writes afterwards. Where the request itself matters, requests() gives back what the server
// received.
TEST(RewriteLargeIntegers, RewrittenValuesParseAsRealsOfTheSameValue)
{
    // One value on either side of the rewrite: 5000000000 doesn't fit in 32 bits and must come
    // back as a real, while 12 must stay an integer.
    util::JsonPtr v = detail::parse_reply(R"({"result":{"coinbasevalue":5000000000,"height":12},"error":null,"id":0})");
    ASSERT_TRUE(v);
    json_t *cbv = json_object_get(json_object_get(v.get(), "result"), "coinbasevalue");
    ASSERT_TRUE(json_is_real(cbv));
    // Exact comparison is right here: a double holds integers up to 2^53 without rounding, and
    // 5000000000 is far below that.
    EXPECT_EQ(json_real_value(cbv), 5000000000.0);
    EXPECT_TRUE(json_is_integer(json_object_get(json_object_get(v.get(), "result"), "height")));
}

TEST(ParseReply, NulByteInsideTheBodyIsAnErrorNotTheEndOfTheReply)
{
    // The view takes 20 bytes: 12 of valid JSON, the NUL, and 7 of "garbage". Subtracting 1 drops
    // just the terminator the compiler adds. Code that treated the body as a C string would stop
    // after the 12 bytes and accept it.
    const char body[] = "{\"result\":1}\0garbage";
    std::string failure;
    EXPECT_EQ(detail::parse_reply(std::string_view(body, sizeof body - 1), &failure), nullptr);
    EXPECT_EQ(failure.find("JSON decode failed(1): "), 0u) << failure;
}

// Calls the header callback the way libcurl does, with size 1 and the byte count as the number of
// items. The result is the count the callback says it consumed.
size_t feed_header(detail::HeaderCapture &h, const std::string &line)
{
    std::string copy = line;  // the callback gets bytes without a terminator
    return detail::resp_hdr_cb(copy.data(), 1, copy.size(), &h);
}

TEST(RespHdrCb, PicksTheKnownHeadersTrimmedAndCaseBlind)
{
    // A null column means the header must stay unset, which is also the outcome for a name whose
    // value is blank. The length is read up to the first character that isn't a digit: "12ab"
    // gives 12 and "abc" gives 0, the same as no length at all.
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
    // Compares presence as well as text: a null want matches just an empty optional, so a header
    // stored as "" would fail.
    auto eq = [](const std::optional<std::string> &got, const char *want) {
        return want ? got && *got == want : !got;
    };
    for (const auto &c : cases) {
        // A new capture for each row, since a value kept from an earlier line would hide a header
        // that was missed.
        detail::HeaderCapture h;
        // Lines that are ignored must be reported as consumed too. libcurl takes a count other
        // than the one it passed as an error and aborts the transfer.
        EXPECT_EQ(feed_header(h, c.line), strlen(c.line));
        EXPECT_TRUE(eq(h.headers.x_long_polling, c.lp)) << c.line;
        EXPECT_TRUE(eq(h.headers.x_reject_reason, c.reject)) << c.line;
        EXPECT_TRUE(eq(h.headers.x_stratum, c.stratum)) << c.line;
        EXPECT_EQ(h.content_length, c.length) << c.line;
    }
}

TEST(RespHdrCb, ALaterLineReplacesTheEarlierValue)
{
    // Both lines go into one capture, and their names differ in case, so this also shows that the
    // two spellings reach the same field.
    detail::HeaderCapture h;
    feed_header(h, "X-Reject-Reason: first\r\n");
    feed_header(h, "x-reject-reason: second\r\n");
    EXPECT_EQ(h.headers.x_reject_reason, "second");
}

TEST(AllDataCb, ManyChunksWithoutLengthArriveWholeAndTerminated)
{
    detail::HeaderCapture h;
    detail::ReplyBody b;
    b.headers = &h;
    std::string sent;
    // Chunk sizes run from 1 to 97 and start over, 243834 bytes in all. That is far more than the
    // 16384 allocated when no length is announced, so the buffer has to grow while it holds data.
    // The letter changes from chunk to chunk, which makes a lost or misplaced piece visible.
    for (int i = 0; i < 5000; i++) {
        std::string chunk(1 + i % 97, static_cast<char>('a' + i % 26));
        ASSERT_EQ(detail::all_data_cb(chunk.data(), 1, chunk.size(), &b), chunk.size());
        sent += chunk;
    }
    ASSERT_EQ(b.size, sent.size());
    EXPECT_EQ(b.text(), sent);
    // The terminator is not counted in size, so capacity must stay at least one byte ahead of it.
    EXPECT_EQ(b.bytes.get()[b.size], '\0');
    EXPECT_GT(b.capacity, b.size);
}

TEST(AllDataCb, FirstChunkAllocatesTheAnnouncedLengthPlusOne)
{
    // The extra byte is room for the terminator: 1000 announced gives 1001, and 500 received
    // against 100 announced gives 501. A length of 1 << 40 is ignored and ends at the same 16384
    // as no length.
    struct { size_t announced, first_chunk, want_capacity; } cases[] = {
        {1000, 10, 1001},
        {0, 10, 16384},                      // nothing announced
        {100, 500, 501},                     // more than announced: what is needed
        {size_t(1) << 40, 10, 16384},        // absurd lengths are not trusted
    };
    for (const auto &c : cases) {
        detail::HeaderCapture h;
        h.content_length = c.announced;
        detail::ReplyBody b;
        b.headers = &h;
        std::string chunk(c.first_chunk, 'x');
        // One chunk and no more: the capacity checked next must be that of the first allocation,
        // before any growth.
        ASSERT_EQ(detail::all_data_cb(chunk.data(), 1, chunk.size(), &b), chunk.size());
        EXPECT_EQ(b.capacity, c.want_capacity) << c.announced;
    }
}

TEST(AllDataCb, GrowthWithoutLengthIsLimitedTo8MiBPerStep)
{
    detail::HeaderCapture h;
    detail::ReplyBody b;
    b.headers = &h;
    // Eight chunks of 4 MiB make 32 MiB, which needs several growth steps but stays below the cap
    // on the body, so the step limit is what gets measured.
    std::vector<char> chunk(4 << 20, 'y');
    size_t last = 0;
    for (int i = 0; i < 8; i++) {
        ASSERT_EQ(detail::all_data_cb(chunk.data(), 1, chunk.size(), &b), chunk.size());
        // last is 0 until the first chunk has been stored. The first allocation is not a growth
        // step and is left out of the comparison.
        if (last) {
            EXPECT_LE(b.capacity - last, size_t(8388608));
        }
        last = b.capacity;
    }
    EXPECT_EQ(b.size, 8 * chunk.size());
}

TEST(AllDataCb, BodiesOverTheCapAreRefused)
{
    detail::HeaderCapture h;
    detail::ReplyBody b;
    b.headers = &h;
    // Chunks of 8 MiB divide the 64 MiB cap evenly, so the loop ends exactly on it. With a size
    // that doesn't divide the cap, the last chunk would go over it and fail the assertion in the
    // loop.
    std::vector<char> chunk(8 << 20, ' ');
    for (size_t sent = 0; sent < max_reply_body; sent += chunk.size())
        ASSERT_EQ(detail::all_data_cb(chunk.data(), 1, chunk.size(), &b), chunk.size());
    EXPECT_FALSE(b.over_cap);
    EXPECT_EQ(b.size, max_reply_body);  // the cap itself is taken
    // One byte past the cap. Returning 0 for a chunk of 1 makes libcurl abort the transfer, and
    // over_cap records that size was the reason. The bytes already stored keep their count.
    EXPECT_EQ(detail::all_data_cb(chunk.data(), 1, 1, &b), 0u);
    EXPECT_TRUE(b.over_cap);
    EXPECT_EQ(b.size, max_reply_body);
    // The one byte allowed beyond the cap is the terminator's.
    EXPECT_LE(b.capacity, max_reply_body + 1);
}

// Parses and judges body; the failure's line goes to *log. Neither step
// logs anything itself.
util::JsonPtr judge_text(const char *body, RpcFailure &f, std::string *log)
{
    // Opened before parsing so that the check below covers both steps.
    LiveLog cap;
    util::JsonPtr v = detail::parse_reply(body);
    // A body that doesn't parse skips the judging and leaves f as the caller passed it, because
    // parse_reply() isn't given a place for its failure text here. Pass valid JSON if f is to be
    // examined.
    if (v)
        v = detail::judge_reply(std::move(v), f);
    EXPECT_EQ(cap.text(), "") << body;
    *log = f.text;
    return v;
}

TEST(JudgeReply, ResultPresentAndErrorAbsentOrNullSucceeds)
{
    // A null logged column means the failure text must be empty; otherwise it is looked for as a
    // part of the text. An error that isn't null decides the outcome even beside a result, as in
    // the "boom" row. With no result, a null error is printed as "null", while a missing one gives
    // "(unknown reason)".
    struct { const char *body; CallError error; const char *logged; } cases[] = {
        {R"({"result":null,"error":null,"id":0})", CallError::none, nullptr},
        {R"({"result":false})", CallError::none, nullptr},
        {R"({"result":{"a":1},"error":null})", CallError::none, nullptr},
        {R"({"id":0})", CallError::bad_reply, "JSON-RPC call failed: (unknown reason)"},
        {R"({"error":null,"id":0})", CallError::bad_reply, "JSON-RPC call failed: null"},
        {R"({"result":1,"error":"boom"})", CallError::rpc, "JSON-RPC call failed: \"boom\""},
        {R"({"result":null,"error":{"code":-1,"message":"no"}})", CallError::rpc,
         "JSON-RPC call failed: {\n   \"code\": -1,\n   \"message\": \"no\"\n}"},
        // jansson escapes C0 controls in strings but not DEL or C1 controls.
        {R"({"error":{"message":"a\u007fb\u009b31m\u001b"}})", CallError::rpc,
         "JSON-RPC call failed: {\n   \"message\": \"a?b?31m\\u001B\"\n}"},
        {R"([1,2])", CallError::bad_reply, "JSON-RPC call failed: (unknown reason)"},
    };
    for (const auto &c : cases) {
        std::string log;
        RpcFailure f;
        util::JsonPtr v = judge_text(c.body, f, &log);
        // A reply must come back exactly when no error is expected, so a failure that still
        // returned the JSON would be caught.
        EXPECT_EQ(v != nullptr, c.error == CallError::none) << c.body;
        EXPECT_EQ(f.error, c.error) << c.body;
        if (c.logged)
            EXPECT_NE(log.find(c.logged), std::string::npos) << c.body << "\n" << log;
        else
            EXPECT_EQ(log, "") << c.body;
    }
}

TEST(JudgeReply, ErrorsAreDescribed)
{
    // The code is 0 when it is missing or not a number. Without a message member the error itself
    // is written as compact JSON, which is why "busy" keeps its quotes. The last row's message is
    // checked in decoded form, so its newline and escape byte each turn into "?" and can't start a
    // forged log line.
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
        RpcFailure f;
        std::string log;
        EXPECT_EQ(judge_text(c.body, f, &log), nullptr) << c.body;
        // Position 0: the text has to begin with this prefix, not just contain it.
        EXPECT_EQ(log.find("JSON-RPC call failed: "), 0u) << c.body;
        EXPECT_EQ(f.error, CallError::rpc) << c.body;
        EXPECT_EQ(f.code, c.code) << c.body;
        EXPECT_EQ(f.message, c.message) << c.body;
    }
    // A long message is cut to fit.
    std::string body = R"({"error":{"code":-1,"message":")" + std::string(1000, 'm') + "\"}}";
    RpcFailure f;
    std::string log;
    EXPECT_EQ(judge_text(body.c_str(), f, &log), nullptr);
    // Of the 1000 characters sent, the first 255 are kept.
    EXPECT_EQ(f.message, std::string(255, 'm'));
    // Without an error there is no code or message, only the line.
    f = {};
    // f had to be reset before this call. It still held code -1 and the long message, which would
    // make the checks for 0 and "" below meaningless.
    EXPECT_EQ(judge_text("{\"id\":0}", f, &log), nullptr);
    EXPECT_EQ(f.error, CallError::bad_reply);
    EXPECT_EQ(f.code, 0);
    EXPECT_EQ(f.message, "");
    EXPECT_EQ(log, "JSON-RPC call failed: (unknown reason)");
}

// A reject reason travels as a header (ReplyHeaders), never as a member
// added to the reply: the reply is returned as the server sent it.
TEST(JudgeReply, TheReplyIsReturnedUntouched)
{
    RpcFailure f;
    std::string log;
    // Here the server itself sent a member called reject-reason. It has to keep its value "old",
    // and the size of 3 shows that nothing was added or dropped.
    util::JsonPtr v = judge_text(R"({"result":false,"error":null,"reject-reason":"old"})", f, &log);
    ASSERT_TRUE(v);
    EXPECT_STREQ(json_string_value(json_object_get(v.get(), "reject-reason")), "old");
    EXPECT_TRUE(json_is_false(json_object_get(v.get(), "result")));
    EXPECT_EQ(json_object_size(v.get()), 3u);
    // The opposite case: the reply has no such member, so one put in by the client would raise the
    // size to 2.
    v = judge_text(R"({"result":true})", f, &log);
    ASSERT_TRUE(v);
    EXPECT_EQ(json_object_size(v.get()), 1u);
}

TEST(SockoptKeepalive, TurnsOnKeepAliveWith50SecondsIdle)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // CURLSOCKTYPE_IPCXN is the purpose libcurl gives for an ordinary outgoing connection. The
    // socket needn't be connected for its options to be set and read back.
    EXPECT_EQ(detail::sockopt_keepalive_cb(nullptr, fd, CURLSOCKTYPE_IPCXN), CURL_SOCKOPT_OK);
    int on = 0, idle = 0;
    socklen_t len = sizeof on;
    getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &len);
    // getsockopt() writes the size it used into len, so len is set again before the next query.
    len = sizeof idle;
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &len);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(idle, 50);
    close(fd);
    // The descriptor is closed by now, so setting an option on it fails, and the callback must
    // report that instead of claiming success. This relies on nothing else in the process opening
    // a descriptor with the same number in between.
    EXPECT_EQ(detail::sockopt_keepalive_cb(nullptr, fd, CURLSOCKTYPE_IPCXN), CURL_SOCKOPT_ERROR);
}

// ---- whole calls against the scripted server ----

const char getwork_req[] = "{\"method\": \"getwork\", \"params\": [], \"id\":0}\r\n";

// Keeps what one call leaves behind in separate strings, so a test can require that the client
// logged nothing and still check the line its caller would write.
struct Call {
    RpcResult result;
    std::string log;   // what the client logged (-P dumps and trace only)
    std::string line;  // the failure's line, as log_failure() writes it
};

// Runs one call on a client created for it alone, so no connection or cancelled state carries over
// between calls. Use it directly when the URL isn't the scripted server's own, as with a proxy or
// another scheme.
Call call_url(const ConnectionSettings &s, const std::string &url, CallKind kind = CallKind::rpc,
              const char *userpass = "user:pass")
{
    HttpClient client(s);
    EXPECT_TRUE(client.ok());
    Call c;
    {
        // This capture ends with the inner scope, before log_failure() runs under a second one.
        // With a single capture the failure's line would turn up in log, and the checks that log
        // is empty would fail.
        LiveLog cap;
        c.result = client.call(url, userpass, getwork_req, kind);
        c.log = cap.text();
    }
    LiveLog cap;
    c.result.log_failure();
    c.line = cap.text();
    return c;
}

// Turns a path on the scripted server into a URL and passes it on. The order of kind and settings
// differs from call_url().
Call call(const scripted_server &srv, CallKind kind = CallKind::rpc, const ConnectionSettings &s = {},
          const char *path = "/", const char *userpass = "user:pass")
{
    return call_url(s, srv.url(path), kind, userpass);
}

// Takes over the reference the server hands out, so it is released with the JsonPtr. Objects
// fetched from it with json_array_get() or json_object_get() are borrowed: keep the JsonPtr in a
// local for as long as they are used.
util::JsonPtr requests(const scripted_server &srv)
{
    return util::JsonPtr(srv.requests());
}

TEST(HttpClientCall, PostsTheRequestWithItsHeadersAndBasicAuthAndDecodesGzip)
{
    // The body is sent compressed and holds a large integer, so the test passes only if the text
    // is unpacked before the rewrite and the parse.
    scripted_server srv(R"([{"body": "{\"result\": {\"big\": 5000000000}, \"error\": null, \"id\": 0}", "gzip": true}])");
    ASSERT_GT(srv.port(), 0);
    Call r = call(srv);
    ASSERT_TRUE(r.result) << r.log;
    EXPECT_EQ(r.result.failure.curl_code, 0);
    EXPECT_EQ(r.result.failure.http_status, 200);
    EXPECT_EQ(r.log, "");
    json_t *reply = r.result.reply.get();
    // The same rewrite as in the parse_reply() test, now seen through a complete call.
    EXPECT_TRUE(json_is_real(json_object_get(json_object_get(reply, "result"), "big")));
    EXPECT_TRUE(json_object_get(reply, "id"));
    EXPECT_FALSE(r.result.headers.x_stratum || r.result.headers.x_long_polling || r.result.headers.x_reject_reason);

    util::JsonPtr reqs = requests(srv);
    ASSERT_EQ(json_array_size(reqs.get()), 1u);
    json_t *req = json_array_get(reqs.get(), 0);
    // The header names are looked up in lower case, and jansson keys are case-sensitive, so a new
    // check here must use lower case too.
    json_t *h = json_object_get(req, "headers");
    EXPECT_STREQ(json_string_value(json_object_get(req, "method")), "POST");
    EXPECT_STREQ(json_string_value(json_object_get(req, "body")), getwork_req);
    EXPECT_STREQ(json_string_value(json_object_get(h, "content-type")), "application/json");
    EXPECT_STREQ(json_string_value(json_object_get(h, "user-agent")), "orehound/2.5.1");
    EXPECT_STREQ(json_string_value(json_object_get(h, "x-mining-extensions")), "midstate");
    EXPECT_STREQ(json_string_value(json_object_get(h, "authorization")), "Basic dXNlcjpwYXNz");
    EXPECT_NE(std::string(json_string_value(json_object_get(h, "accept-encoding"))).find("gzip"),
              std::string::npos);
    // libcurl sends an Accept header by default and may add Expect to larger POSTs. Their absence
    // shows that the client suppresses them.
    EXPECT_FALSE(json_object_get(h, "accept"));
    EXPECT_FALSE(json_object_get(h, "expect"));
}

// The client says what happened and logs nothing: which failure is worth
// a line is its caller's decision.
TEST(HttpClientCall, FailuresAreDescribedInOneLineAndNotLogged)
{
    // curl_code is 0 where the transfer itself worked and the body was the problem. The status is
    // 0 if the server hung up before answering, but 200 for the short body, because its headers
    // had already arrived. The line column is the start of the text, since the rest may be worded
    // by a library.
    struct {
        const char *name;
        const char *reply;
        CallError error;
        int curl_code;
        long http_status;
        const char *line;
    } cases[] = {
        {"404", R"({"status": 404})", CallError::http_status, CURLE_HTTP_RETURNED_ERROR, 404,
         "HTTP request failed: The requested URL returned error: 404"},
        {"500 with a result", R"({"status": 500, "body": "{\"result\":1}"})", CallError::http_status,
         CURLE_HTTP_RETURNED_ERROR, 500, "HTTP request failed: The requested URL returned error: 500"},
        {"empty body", R"({"body": ""})", CallError::bad_reply, 0, 200, "Empty data received in json_rpc_call."},
        {"invalid JSON", R"({"body": "{\"result\": tru"})", CallError::bad_reply, 0, 200, "JSON decode failed(1): "},
        {"no result", R"({"body": "{\"id\": 0}"})", CallError::bad_reply, 0, 200,
         "JSON-RPC call failed: (unknown reason)"},
        {"error", R"({"body": "{\"result\": null, \"error\": {\"code\": -8}}"})", CallError::rpc, 0, 200,
         "JSON-RPC call failed: {\n   \"code\": -8\n}"},
        {"hang up", R"({"hang_up": true})", CallError::transport, CURLE_GOT_NOTHING, 0, "HTTP request failed: "},
        {"announced more than sent", R"({"body": "{\"result\":1}", "content_length": 100000000000})",
         CallError::transport, CURLE_PARTIAL_FILE, 200, "HTTP request failed: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted_server srv(std::string("[") + c.reply + "]");
        Call r = call(srv);
        EXPECT_FALSE(r.result);
        EXPECT_EQ(r.result.failure.error, c.error);
        EXPECT_EQ(r.result.failure.curl_code, c.curl_code);
        EXPECT_EQ(r.result.failure.http_status, c.http_status);
        EXPECT_EQ(r.log, "");
        // Must match at position 0, so nothing may come before the expected text.
        EXPECT_EQ(r.result.failure.text.find(c.line), 0u) << r.result.failure.text;
        EXPECT_NE(r.line.find(c.line), std::string::npos) << r.line;
        // A second log entry would bring another "] " after the first line break. Line breaks
        // alone are allowed, because a dumped error object spans several lines.
        EXPECT_EQ(r.line.find("] ", r.line.find('\n')), std::string::npos) << "one line only:\n" << r.line;
    }
}

TEST(HttpClientCall, AJsonRpcErrorIsDescribed)
{
    // The backslashes belong to the script: the body is a JSON document inside a JSON string, and
    // the server sends it with plain quotes.
    scripted_server srv(R"([{"body": "{\"result\": null, \"error\": {\"code\": -32601, \"message\": \"Method not found\"}}"}])");
    Call r = call_url({}, srv.url(), CallKind::rpc, "u:p");
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.result.failure.error, CallError::rpc);
    EXPECT_EQ(r.result.failure.code, -32601);
    EXPECT_EQ(r.result.failure.message, "Method not found");
    EXPECT_EQ(r.result.failure.curl_code, 0);
    EXPECT_EQ(r.result.failure.http_status, 200);
    // The client stays silent here too; the line checked next exists because call_url() asked for
    // it through log_failure().
    EXPECT_EQ(r.log, "");
    EXPECT_NE(r.line.find("JSON-RPC call failed: "), std::string::npos) << r.line;
}

// Nodes send their JSON-RPC errors with an error status (500, 404 for a
// missing method): the body, not the status, says what was refused. Wrong
// credentials, and an error status the body does not explain, stay HTTP
// failures.
TEST(HttpClientCall, AnErrorStatusWithAJsonRpcErrorIsThatError)
{
    // The raw string keeps its backslashes, so this text can be pasted between the quotes of a
    // script's "body" as it stands. The server unescapes it once before sending.
    const std::string sync = R"({\"result\": null, \"error\": {\"code\": -10, \"message\": \"in initial sync\"}, \"id\": 0})";
    // The 500, 401 and 403 rows with this body differ in the status alone: with 500 it becomes
    // JSON-RPC error -10, while the other two stay HTTP failures. The gzip row needs error bodies
    // to be unpacked as well.
    struct {
        const char *name;
        std::string reply;
        int code;  // the JSON-RPC error's; 0: an HTTP failure
    } cases[] = {
        {"500, JSON-RPC 1.0 error", R"({"status": 500, "body": ")" + sync + "\"}", -10},
        {"404, method not found", R"({"status": 404, "body": "{\"result\": null, \"error\": {\"code\": -32601, )"
                                  R"(\"message\": \"Method not found\"}, \"id\": 0}"})", -32601},
        {"400, gzip", R"({"status": 400, "gzip": true, "body": ")" + sync + "\"}", -10},
        {"401 with an error body", R"({"status": 401, "body": ")" + sync + "\"}", 0},
        {"403 with an error body", R"({"status": 403, "body": ")" + sync + "\"}", 0},
        {"500, empty", R"({"status": 500})", 0},
        {"502, a page", R"({"status": 502, "body": "<html>bad gateway</html>"})", 0},
        {"500, a result and no error", R"({"status": 500, "body": "{\"result\": 1, \"error\": null}"})", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted_server srv("[" + c.reply + "]");
        Call r = call_url({}, srv.url(), CallKind::rpc, "u:p");
        EXPECT_FALSE(r.result);
        // A code other than 0 selects the JSON-RPC expectations in this row, and 0 selects the
        // HTTP ones.
        EXPECT_EQ(r.result.failure.error, c.code ? CallError::rpc : CallError::http_status);
        EXPECT_EQ(r.result.failure.code, c.code);
        // Once the body explains the refusal, the call no longer counts as a libcurl failure: the
        // first row ends with curl_code 0 while http_status keeps the 500.
        EXPECT_EQ(r.result.failure.curl_code, c.code ? 0 : CURLE_HTTP_RETURNED_ERROR);
        EXPECT_NE(r.result.failure.http_status, 200);
        EXPECT_EQ(r.log, "");
        // Both branches check what must be absent as well, so a line that mixed the two
        // explanations would fail.
        if (c.code) {
            EXPECT_NE(r.line.find("JSON-RPC call failed: "), std::string::npos) << r.line;
            EXPECT_EQ(r.line.find("HTTP request failed"), std::string::npos) << r.line;
        } else {
            EXPECT_NE(r.line.find("HTTP request failed: The requested URL returned error: "), std::string::npos)
                << r.line;
            EXPECT_EQ(r.line.find("JSON"), std::string::npos) << r.line;
        }
    }
    // The cap holds for the body of an error reply too.
    scripted_server big(R"([{"status": 500, "framing": "close", "body": ")" + std::string(max_reply_body + 10, ' ') +
                        "\"}]");
    // The body is ten bytes over the cap. The size decides the outcome here, not the status of
    // 500: the error is too_large rather than http_status.
    Call r = call(big);
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.result.failure.error, CallError::too_large);
    EXPECT_EQ(r.result.failure.text, "HTTP reply refused: body over 64 MiB");
}

TEST(HttpClientCall, BodiesInManyPiecesAndWithoutLengthArriveWhole)
{
    // Far beyond the 16384 bytes first allocated when no length is known, so those replies need a
    // buffer that grows.
    std::string big(200000, 'a');
    // The quotes are escaped twice, for C++ and for the script: \\\" in this source is \" in the
    // script and a plain quote in the body the server sends.
    std::string body = "{\\\"result\\\": \\\"" + big + "\\\", \\\"error\\\": null}";
    for (const char *framing : {"chunked", "close", "length"}) {
        SCOPED_TRACE(framing);
        scripted_server srv(std::string(R"([{"pieces": 50, "framing": ")") + framing +
                            R"(", "body": ")" + body + "\"}]");
        Call r = call(srv);
        ASSERT_TRUE(r.result) << r.log;
        // Comparing the complete string catches lost, repeated or cut pieces that would still
        // parse as JSON.
        EXPECT_EQ(json_string_value(json_object_get(r.result.reply.get(), "result")), big);
    }
}

// The headers that ask something of the miner come back as received,
// whether the rest of the reply was usable or not; what to do about them
// is the caller's decision.
TEST(HttpClientCall, ReplyHeadersAreReturnedAsData)
{
    // The ok column is independent of the header columns: three rows fail on the body, the RPC
    // error or the status, yet must deliver their headers. A null means the header must be absent,
    // not empty. The value in capitals must keep its case.
    struct {
        const char *name;
        const char *reply;
        bool ok;
        const char *stratum, *longpoll, *reject;
    } cases[] = {
        {"reject reason", R"({"body": "{\"result\": false, \"error\": null}", "headers": [["X-Reject-Reason", "stale-prevblk"]]})",
         true, nullptr, nullptr, "stale-prevblk"},
        {"long poll", R"({"body": "{\"result\": 1}", "headers": [["X-Long-Polling", "/lp"]]})", true, nullptr, "/lp",
         nullptr},
        {"body fails", R"({"body": "not json", "headers": [["X-Stratum", "STRATUM+TCP://pool:3333"], ["X-Long-Polling", "/lp"]]})",
         false, "STRATUM+TCP://pool:3333", "/lp", nullptr},
        {"RPC error", R"({"body": "{\"result\": null, \"error\": -1}", "headers": [["X-Stratum", "stratum+tcps://pool:3334"]]})",
         false, "stratum+tcps://pool:3334", nullptr, nullptr},
        {"HTTP error", R"({"status": 503, "headers": [["X-Long-Polling", "/lp"], ["X-Reject-Reason", "busy"]]})", false,
         nullptr, "/lp", "busy"},
        // Raw, as the server sent them: they are filtered where they are logged.
        {"control bytes", R"({"body": "{\"result\": 1}", "headers": [["X-Stratum", "stratum+tcp://pool:3333\u001b[31m"]]})",
         true, "stratum+tcp://pool:3333\x1b[31m", nullptr, nullptr},
    };
    // As in the callback test, null stands for a header that must not be set at all.
    auto eq = [](const std::optional<std::string> &got, const char *want) {
        return want ? got && *got == want : !got;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted_server srv(std::string("[") + c.reply + "]");
        Call r = call(srv);
        EXPECT_EQ(bool(r.result), c.ok) << r.log;
        EXPECT_TRUE(eq(r.result.headers.x_stratum, c.stratum));
        EXPECT_TRUE(eq(r.result.headers.x_long_polling, c.longpoll));
        EXPECT_TRUE(eq(r.result.headers.x_reject_reason, c.reject));
        // Nothing is injected into the reply.
        if (r.result) {
            // Matters most in the first row, where the reason is in the headers and must not
            // appear in the JSON as well.
            EXPECT_FALSE(json_object_get(r.result.reply.get(), "reject-reason"));
        }
        // The escape byte is allowed in the returned header of the last row, but not in the log.
        EXPECT_EQ(r.log.find('\x1b'), std::string::npos);
    }
}

// Through real TLS the headers arrive the same way, from an https server
// and from a plain one alike (the TLS-downgrade rule is the caller's).
TEST(HttpClientCall, ReplyHeadersThroughTls)
{
    ConnectionSettings s;
    // The path is joined by the compiler, so OREHOUND_SOURCE_DIR must be a string literal. The
    // https rounds need this setting, because the server's self-signed certificate is refused
    // without it.
    s.cert = OREHOUND_SOURCE_DIR "/tests/integration/lib/tls/server.pem";
    for (bool tls : {true, false}) {
        // With both transports this makes four rounds, including the https reply that names a
        // stratum+tcp address. The client must hand back that one unchanged too.
        for (const char *value : {"stratum+tcps://pool:3334", "stratum+tcp://pool:3333"}) {
            SCOPED_TRACE(std::string(tls ? "https " : "http ") + value);
            scripted_server srv(std::string(R"([{"body": "{\"result\": 1}", "headers": [["X-Stratum", ")") + value +
                                    R"("]]}])",
                                tls);
            Call r = call(srv, CallKind::rpc, s);
            ASSERT_TRUE(r.result) << r.log;
            EXPECT_EQ(r.result.headers.x_stratum, value);
            EXPECT_EQ(r.log, "");
        }
    }
}

TEST(HttpClientCall, RedirectsAreFollowedOnlyWhenAllowed)
{
    // The two replies are used in order: the first call is sent to /moved, and the second reply
    // answers the request that follows.
    scripted_server srv(R"([{"status": 307, "headers": [["Location", "/moved"]]},
                             {"body": "{\"result\": 7, \"error\": null}"}])");
    Call r = call(srv);
    ASSERT_TRUE(r.result) << r.log;
    EXPECT_EQ(json_integer_value(json_object_get(r.result.reply.get(), "result")), 7);
    util::JsonPtr reqs = requests(srv);
    ASSERT_EQ(json_array_size(reqs.get()), 2u);
    EXPECT_STREQ(json_string_value(json_object_get(json_array_get(reqs.get(), 1), "path")), "/moved");
    // Status 307 requires the method to be kept, so the second request must again be a POST and
    // not a GET.
    EXPECT_STREQ(json_string_value(json_object_get(json_array_get(reqs.get(), 1), "method")), "POST");

    scripted_server srv2(R"([{"status": 307, "headers": [["Location", "/moved"]]}])");
    // With redirects off the 307 is itself the final answer. It is no HTTP error, as those start
    // at 400, so the call fails later, on the empty body.
    ConnectionSettings no_redirect;
    no_redirect.redirect = false;
    Call r2 = call(srv2, CallKind::rpc, no_redirect);
    EXPECT_FALSE(r2.result);
    EXPECT_EQ(r2.result.failure.text, "Empty data received in json_rpc_call.");
    // The count of 1 proves that /moved was not requested; the failure text alone would not show
    // it.
    EXPECT_EQ(json_array_size(requests(srv2).get()), 1u);
}

// A listening socket that counts the connections made to it.
struct Listener {
    // The port in the zeroed address is 0, so the kernel picks a free one, and getsockname() reads
    // it back. That avoids clashes between tests running side by side.
    Listener()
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
    ~Listener() { close(fd); }
    // Asks without waiting. The kernel completes a connection and queues it without accept(), and
    // a queued connection makes the listening socket readable. Nothing here accepts, so the
    // connection stays visible to later checks.
    bool reached()
    {
        pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }
    int fd = -1;
    int port = 0;
};

TEST(HttpClientCall, OnlyHttpAndHttpsAreSpokenRedirectsIncluded)
{
    // A file holding a reply, so that a fetch of it would show.
    char dir[] = "/tmp/jrpcfileXXXXXX";
    // mkdtemp() writes the chosen name over the XXXXXX, which is why dir is a writable array and
    // not a pointer to a literal.
    ASSERT_TRUE(mkdtemp(dir));
    const std::string file = std::string(dir) + "/reply.json";
    FILE *f = fopen(file.c_str(), "w");
    ASSERT_TRUE(f);
    fputs("{\"result\": 1, \"error\": null}", f);
    fclose(f);
    // The ftp, gopher and dict targets point at this socket, so even an attempt to connect would
    // leave a trace.
    Listener other;
    const std::string elsewhere = "127.0.0.1:" + std::to_string(other.port) + "/";
    for (const std::string &target : {"file://" + file, "ftp://" + elsewhere, "gopher://" + elsewhere,
                                      "dict://" + elsewhere}) {
        SCOPED_TRACE(target);
        // The scheme is tried first as the URL of the call and then as the target of a redirect,
        // since libcurl has separate settings for the protocols allowed in the two cases.
        Call direct = call_url({}, target);
        EXPECT_FALSE(direct.result);
        EXPECT_EQ(direct.result.failure.curl_code, CURLE_UNSUPPORTED_PROTOCOL);
        EXPECT_NE(direct.line.find("HTTP request failed: "), std::string::npos) << direct.line;

        scripted_server srv(R"([{"status": 307, "headers": [["Location", ")" + target + R"("]]}])");
        Call redirected = call(srv);
        EXPECT_FALSE(redirected.result);
        EXPECT_EQ(redirected.result.failure.curl_code, CURLE_UNSUPPORTED_PROTOCOL);
        // The error code alone would not rule out a connection made before the refusal; this check
        // does.
        EXPECT_FALSE(other.reached());
    }
    // The file goes first, because rmdir() removes only an empty directory.
    unlink(file.c_str());
    rmdir(dir);
}

// The long poller keeps a time-out out of the log: it is told apart here.
TEST(HttpClientCall, LongPollTimeOutIsReportedAsTimedOut)
{
    // The reply is held back for 3 seconds, well past the limit of 1 set below, so the call must
    // end without it.
    scripted_server srv(R"([{"delay": 3, "body": "{\"result\": 1}"}])");
    ConnectionSettings s;
    s.timeout = 1;
    Call r = call(srv, CallKind::long_poll, s);
    EXPECT_FALSE(r.result);
    // A separate value from transport, so a caller can recognise a time-out without looking at
    // curl_code.
    EXPECT_EQ(r.result.failure.error, CallError::timed_out);
    EXPECT_EQ(r.result.failure.curl_code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(r.log, "");
}

TEST(HttpClientCall, OtherCallsKeepThe30SecondLimitWhateverTheTimeoutSays)
{
    // The delay of 2 lies between the timeout of 1 and the fixed 30 seconds. If the setting
    // applied to this kind of call, the reply would come too late and the test would fail.
    scripted_server srv(R"([{"delay": 2, "body": "{\"result\": 1}"}])");
    ConnectionSettings s;
    s.timeout = 1;
    Call r = call(srv, CallKind::rpc, s);
    EXPECT_TRUE(r.result) << r.log;
}

TEST(HttpClientCall, HttpsIsVerifiedAgainstTheGivenCaFile)
{
    scripted_server srv(R"([{"body": "{\"result\": \"tls\"}"}])", true);
    ConnectionSettings s;
    // A self-signed certificate can act as its own authority, so the server's file is given as the
    // CA file.
    s.cert = OREHOUND_SOURCE_DIR "/tests/integration/lib/tls/server.pem";
    Call ok = call(srv, CallKind::rpc, s);
    ASSERT_TRUE(ok.result) << ok.log;
    EXPECT_STREQ(json_string_value(json_object_get(ok.result.reply.get(), "result")), "tls");

    // Without it the self-signed certificate is refused.
    Call refused = call(srv);
    EXPECT_FALSE(refused.result);
    // Checked by code, so that a failure for some other reason, such as a refused connection,
    // can't pass for a rejected certificate.
    EXPECT_EQ(refused.result.failure.curl_code, CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_NE(refused.line.find("HTTP request failed: "), std::string::npos);
}

// The scripted server stands in for an HTTP proxy: the request for a host
// that does not exist reaches it with the absolute URL.
TEST(HttpClientCall, TheConfiguredProxyCarriesTheCall)
{
    scripted_server proxy(R"([{"body": "{\"result\": \"proxied\"}"}])");
    ConnectionSettings s;
    s.proxy = "http://127.0.0.1:" + std::to_string(proxy.port());
    s.proxy_type = CURLPROXY_HTTP;
    // Names under .invalid are reserved and don't resolve, so a call that went around the proxy
    // would fail at the lookup. Success means the proxy got the request.
    Call r = call_url(s, "http://pool.invalid:8332/rpc");
    ASSERT_TRUE(r.result) << r.log;
    EXPECT_STREQ(json_string_value(json_object_get(r.result.reply.get(), "result")), "proxied");
    util::JsonPtr reqs = requests(proxy);
    ASSERT_EQ(json_array_size(reqs.get()), 1u);
    EXPECT_STREQ(json_string_value(json_object_get(json_array_get(reqs.get(), 0), "path")),
                 "http://pool.invalid:8332/rpc");
}

TEST(HttpClientCall, VerboseTraceMasksTheCredentials)
{
    scripted_server srv(R"([{"body": "{\"result\": true}"}])");
    // Declared outside the block so that it outlives the -P setting, which covers just the call.
    Call r;
    {
        LogFlags p(false, true);  // -P
        r = call(srv, CallKind::rpc, {}, "/", "miner:s3cretpw");
    }
    ASSERT_TRUE(r.result);
    EXPECT_NE(r.log.find("> Authorization: Basic <hidden>"), std::string::npos) << r.log;
    // These two checks show that the dumps were really written; without them the absence of the
    // password would prove little.
    EXPECT_NE(r.log.find("JSON protocol request:\n"), std::string::npos);
    EXPECT_NE(r.log.find("JSON protocol response:\n"), std::string::npos);
    EXPECT_EQ(r.log.find("s3cretpw"), std::string::npos);
    EXPECT_EQ(r.log.find("bWluZXI6czNjcmV0cHc"), std::string::npos);  // base64 of the pair
}

TEST(HttpClientCall, ServerTextReachesTheTraceAndTheDumpsWithoutControlBytes)
{
    // The control characters are written as JSON escapes, which the server turns into real bytes
    // before it sends the headers and the body.
    scripted_server srv(R"([{"body": "{\"result\": \"a\u007fb\u009b31m\", \"error\": null}",
        "headers": [["X-Long-Polling", "/lp\u001b[31m"], ["X-Reject-Reason", "r\u001b]0;title\u0007"]]}])");
    Call r;
    {
        LogFlags p(false, true);  // -P
        r = call(srv);
    }
    ASSERT_TRUE(r.result) << r.log;
    EXPECT_NE(r.log.find("< X-Long-Polling: /lp?[31m\n"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("< X-Reject-Reason: r?]0;title?\n"), std::string::npos) << r.log;
    // U+009B takes two bytes in UTF-8 but is replaced by a single "?": a, DEL, b, U+009B, 31m
    // becomes "a?b?31m".
    EXPECT_NE(r.log.find("JSON protocol response:\n{\n   \"result\": \"a?b?31m\""), std::string::npos) << r.log;
    // The carriage return is in the list because header lines end in CR LF and the CR must not
    // reach the log. A byte that is found is printed as a number, as the character itself would be
    // unreadable.
    for (char bad : {'\x1b', '\x07', '\x7f', '\r'})
        EXPECT_EQ(r.log.find(bad), std::string::npos) << int(bad);
    EXPECT_EQ(r.log.find("\xc2\x9b"), std::string::npos);
}

// An owner stopping a thread that waits in a long poll: cancel() from
// another thread ends the call (no -T limit here), quietly, and every
// later call fails at once without touching the server.
TEST(HttpClientCancel, EndsARunningLongPollAndEveryLaterCall)
{
    // Without a cancel the reply would take 60 seconds, so a cancel that had no effect would show
    // as a long wait.
    scripted_server srv(R"([{"delay": 60, "body": "{\"result\": 1}"}])");
    HttpClient client({});
    ASSERT_TRUE(client.ok());
    LiveLog cap;
    RpcResult r;
    // The thread uses r, client and srv by reference, so it must be joined before they go out of
    // scope.
    std::thread poller([&] { r = client.call(srv.url("/lp"), "u:p", getwork_req, CallKind::long_poll); });
    // Wait until the request is there, so that the cancel meets a running call.
    for (int i = 0; i < 200 && json_array_size(requests(srv).get()) == 0; i++)
        usleep(50 * 1000);
    // Up to 200 waits of 50 ms, 10 seconds, come before this. Without them the cancel could arrive
    // before the call had started, and the test would check the same case as the later call below.
    client.cancel();
    // r is written by the other thread and may be read only after the join.
    poller.join();
    EXPECT_FALSE(r);
    EXPECT_EQ(r.failure.error, CallError::cancelled);
    EXPECT_EQ(r.failure.curl_code, CURLE_ABORTED_BY_CALLBACK);
    EXPECT_EQ(r.failure.text, "");  // nothing to say: the owner asked for it

    // Uses the same client: the cancelled state has no end, so a new call needs a new HttpClient.
    RpcResult later = client.call(srv.url(), "u:p", getwork_req);
    EXPECT_FALSE(later);
    EXPECT_EQ(later.failure.error, CallError::cancelled);
    EXPECT_EQ(later.failure.curl_code, CURLE_ABORTED_BY_CALLBACK);
    // Still the one request of the long poll, so the later call was refused before anything was
    // sent.
    EXPECT_EQ(json_array_size(requests(srv).get()), 1u);
    EXPECT_EQ(cap.text(), "");
}

}  // namespace
