// The monitoring endpoint's server: a real one on 127.0.0.1 asked by
// libcurl and by raw sockets: statuses, headers, the token, oversized and
// malformed requests, and a flood of idle connections.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "api/render.h"
#include "api/server.h"
#include "figures_samples.h"
#include "live_log.h"
#include "util/curl.h"

namespace {

// A started server on 127.0.0.1 that counts how often it asked for the
// figures.
struct Running {
    explicit Running(std::string token = "", std::function<api::Figures()> figures = sample)
        : server(api::ApiSettings{true, "127.0.0.1", 0, std::move(token)},
                 [this, figures] {
                     calls++;
                     return figures();
                 })
    {
        started = server.start();
        EXPECT_TRUE(started);
        EXPECT_GT(server.port(), 0);
    }
    std::atomic<int> calls{0};
    api::Server server;
    bool started = false;
};

struct Answer {
    long status = 0;  // 0: no HTTP answer
    std::string headers, body;
    bool header(const std::string &line) const { return headers.find(line + "\r\n") != std::string::npos; }
};

size_t collect(char *p, size_t size, size_t n, void *out)
{
    static_cast<std::string *>(out)->append(p, size * n);
    return size * n;
}

// One request through libcurl.
Answer fetch(int port, const std::string &method, const std::string &path, const std::vector<std::string> &headers = {},
             const char *from = nullptr, const std::string &body = "")
{
    util::CurlPtr c(curl_easy_init());
    util::CurlSlistPtr list;
    for (const auto &h : headers)
        list.reset(curl_slist_append(list.release(), h.c_str()));
    Answer a;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c.get(), CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &a.body);
    curl_easy_setopt(c.get(), CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(c.get(), CURLOPT_HEADERDATA, &a.headers);
    if (from)
        curl_easy_setopt(c.get(), CURLOPT_INTERFACE, from);
    if (method == "HEAD")
        curl_easy_setopt(c.get(), CURLOPT_NOBODY, 1L);
    else if (method != "GET")
        curl_easy_setopt(c.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!body.empty()) {
        curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(c.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    if (curl_easy_perform(c.get()) == CURLE_OK)
        curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &a.status);
    return a;
}

// A TCP connection to 127.0.0.1:port from the address from; -1 on failure.
int connect_from(int port, const char *from = "127.0.0.1")
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, from, &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends bytes as they are and reads until the server closes (at most 60 s);
// the status of the first reply line, 0 when none came.
Answer raw(int port, const std::string &bytes)
{
    Answer a;
    int fd = connect_from(port);
    EXPECT_GE(fd, 0);
    if (fd < 0)
        return a;
    timeval tv{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (size_t off = 0; off < bytes.size();) {
        ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            break;  // the server may refuse before it has read everything
        off += static_cast<size_t>(n);
    }
    std::string reply;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
        reply.append(buf, static_cast<size_t>(n));
    close(fd);
    if (reply.rfind("HTTP/1.1 ", 0) == 0)
        a.status = strtol(reply.c_str() + 9, nullptr, 10);
    size_t end = reply.find("\r\n\r\n");
    a.headers = reply.substr(0, end == std::string::npos ? reply.size() : end + 2);
    a.body = end == std::string::npos ? "" : reply.substr(end + 4);
    return a;
}

TEST(ApiServer, AnswersByPathAndMethod)
{
    Running r;
    const struct {
        const char *method, *path;
        long status;
    } cases[] = {
        {"GET", "/metrics", 200},
        {"HEAD", "/metrics", 200},
        {"GET", "/summary", 200},
        {"HEAD", "/summary", 200},
        // The query string takes no part.
        {"GET", "/metrics?format=json&x", 200},
        {"GET", "/summary?", 200},
        {"GET", "/", 404},
        {"GET", "/metrics/", 404},
        {"GET", "/metricsx", 404},
        {"GET", "/summary.json", 404},
        {"GET", "/METRICS", 404},
        {"POST", "/nothing", 404},
        {"POST", "/metrics", 405},
        {"PUT", "/summary", 405},
        {"DELETE", "/metrics", 405},
        {"OPTIONS", "/summary", 405},
        {"get", "/metrics", 405},  // methods are case-sensitive
    };
    for (const auto &c : cases) {
        Answer a = fetch(r.server.port(), c.method, c.path);
        EXPECT_EQ(a.status, c.status) << c.method << " " << c.path << "\n" << a.headers;
        if (c.status == 405) {
            EXPECT_TRUE(a.header("Allow: GET, HEAD")) << c.method << " " << c.path << "\n" << a.headers;
        }
        if (c.status != 200) {
            EXPECT_TRUE(a.header("Content-Type: text/plain; charset=utf-8")) << a.headers;
        }
    }
}

TEST(ApiServer, ServesTheRenderedTexts)
{
    Running r;
    Answer m = fetch(r.server.port(), "GET", "/metrics");
    EXPECT_EQ(m.status, 200);
    EXPECT_TRUE(m.header("Content-Type: text/plain; version=0.0.4; charset=utf-8")) << m.headers;
    EXPECT_EQ(m.body, api::render_metrics(sample()));

    Answer s = fetch(r.server.port(), "GET", "/summary");
    EXPECT_EQ(s.status, 200);
    EXPECT_TRUE(s.header("Content-Type: application/json")) << s.headers;
    EXPECT_EQ(s.body, api::render_summary(sample()));

    // HEAD: the same headers, the length of the body, no body.
    Answer h = fetch(r.server.port(), "HEAD", "/summary");
    EXPECT_EQ(h.status, 200);
    EXPECT_TRUE(h.header("Content-Length: " + std::to_string(s.body.size()))) << h.headers;
    EXPECT_EQ(h.body, "");
    EXPECT_EQ(r.calls.load(), 3);
}

TEST(ApiServer, ARepliesSizeIsNotBoundByTheRequestMemory)
{
    api::Figures big = sample();
    big.thread_rates.assign(4000, 1234.5);
    Running r("", [big] { return big; });
    Answer m = fetch(r.server.port(), "GET", "/metrics");
    EXPECT_EQ(m.status, 200);
    EXPECT_GT(m.body.size(), 100000u);
    EXPECT_EQ(m.body, api::render_metrics(big));
}

TEST(ApiServer, TokenIsCheckedBeforeTheFiguresAndNeverShown)
{
    const std::string token = "s3cret-T0ken/with+chars=";
    LiveLog log;
    LogFlags debug(true);  // the library's own messages too
    Running r(token);
    const struct {
        std::vector<std::string> headers;
        const char *path;
        long status;
    } cases[] = {
        {{}, "/metrics", 401},
        {{}, "/nothing", 401},  // no path is told to a client without the token
        {{"Authorization: Bearer wrong"}, "/metrics", 401},
        {{"Authorization: Bearer " + token + "x"}, "/metrics", 401},
        {{"Authorization: Bearer " + token.substr(0, token.size() - 1)}, "/summary", 401},
        {{"Authorization: Bearer"}, "/metrics", 401},
        {{"Authorization: Bearer "}, "/metrics", 401},
        {{"Authorization: " + token}, "/metrics", 401},
        {{"Authorization: Basic " + token}, "/metrics", 401},
        {{"Authorization: Token " + token}, "/metrics", 401},
        {{"X-Token: " + token}, "/metrics", 401},
        {{"Authorization: Bearer " + token}, "/metrics", 200},
        {{"Authorization: bearer " + token}, "/summary", 200},  // the scheme's case is free
        {{"Authorization: Bearer   " + token}, "/summary", 200},
        {{"Authorization: Bearer " + token}, "/metrics?token=x", 200},
        {{"Authorization: Bearer " + token}, "/nothing", 404},
    };
    for (const auto &c : cases) {
        const int before = r.calls.load();
        Answer a = fetch(r.server.port(), "GET", c.path, c.headers);
        const std::string what = (c.headers.empty() ? "" : c.headers[0]) + " " + c.path;
        EXPECT_EQ(a.status, c.status) << what;
        EXPECT_EQ(r.calls.load() - before, c.status == 200 ? 1 : 0) << what;
        if (c.status == 401) {
            EXPECT_TRUE(a.header("WWW-Authenticate: Bearer")) << what << "\n" << a.headers;
        }
        EXPECT_EQ(a.body.find(token), std::string::npos) << what;
        EXPECT_EQ(a.headers.find(token), std::string::npos) << what;
    }
    // A token asked for in a request with the method not allowed is still
    // checked first.
    EXPECT_EQ(fetch(r.server.port(), "POST", "/metrics").status, 401);
    r.server.stop();
    EXPECT_TRUE(log.has("API listening on 127.0.0.1:")) << log.text();
    EXPECT_EQ(log.text().find(token), std::string::npos) << log.text();
}

TEST(ApiServer, OversizedBodiedAndMalformedRequests)
{
    Running r;
    const std::string host = "Host: 127.0.0.1\r\n";
    const std::string close = "Connection: close\r\n";
    std::string many;
    for (size_t i = 0; i * 100 < api::Server::kRequestMemory; ++i)
        many += "X-H" + std::to_string(i) + ": " + std::string(100, 'v') + "\r\n";
    const struct {
        const char *what;
        std::string request;
        long status;  // 0: the connection is closed without an answer
    } cases[] = {
        {"plain", "GET /metrics HTTP/1.1\r\n" + host + close + "\r\n", 200},
        {"HTTP/1.0", "GET /summary HTTP/1.0\r\n\r\n", 200},
        {"absolute form", "GET http://127.0.0.1/summary?x HTTP/1.1\r\n" + host + close + "\r\n", 200},
        {"absolute form, other path", "GET HTTP://127.0.0.1/x/summary HTTP/1.1\r\n" + host + close + "\r\n", 404},
        {"absolute form, no path", "GET http://127.0.0.1 HTTP/1.1\r\n" + host + close + "\r\n", 404},
        {"empty body announced", "GET /metrics HTTP/1.1\r\n" + host + "Content-Length: 0\r\n" + close + "\r\n", 200},
        {"body", "GET /metrics HTTP/1.1\r\n" + host + "Content-Length: 5\r\n" + close + "\r\nhello", 413},
        {"body, kept alive", "POST /metrics HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", 413},
        {"body on an unknown path", "POST /x HTTP/1.1\r\n" + host + "Content-Length: 3\r\n" + close + "\r\nabc", 413},
        {"chunked body",
         "GET /metrics HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n" + close + "\r\n5\r\nhello\r\n0\r\n\r\n",
         413},
        {"body announced, not sent",
         "GET /metrics HTTP/1.1\r\n" + host + "Content-Length: 1000000\r\n" + close + "\r\n", 413},
        {"body awaiting 100-continue",
         "POST /summary HTTP/1.1\r\n" + host + "Expect: 100-continue\r\nContent-Length: 5\r\n" + close + "\r\n",
         413},
        {"a large header within bounds",
         "GET /metrics HTTP/1.1\r\n" + host + "X-Big: " + std::string(api::Server::kRequestMemory / 4, 'a') + "\r\n" +
             close + "\r\n",
         200},
        // Past the connection's memory the library answers itself.
        {"one huge header",
         "GET /metrics HTTP/1.1\r\n" + host + "X-Big: " + std::string(api::Server::kRequestMemory, 'a') + "\r\n" + close + "\r\n", 431},
        {"many headers", "GET /metrics HTTP/1.1\r\n" + host + many + close + "\r\n", 431},
        {"huge request line", "GET /" + std::string(api::Server::kRequestMemory, 'a') + " HTTP/1.1\r\n" + host + close + "\r\n", 414},
        {"three words and more", "GET /metrics HTTP/1.1 extra\r\n" + host + close + "\r\n", 400},
        {"no method", "/metrics HTTP/1.1\r\n" + host + close + "\r\n", 400},
        {"header without colon", "GET /metrics HTTP/1.1\r\n" + host + "NoColon\r\n" + close + "\r\n", 400},
        {"unknown version", "GET /metrics HTTP/9.9\r\n" + host + close + "\r\n", 505},
        {"one word", "GARBAGE\r\n\r\n", 0},
    };
    for (const auto &c : cases) {
        Answer a = raw(r.server.port(), c.request);
        EXPECT_EQ(a.status, c.status) << c.what << "\n" << a.headers;
        if (c.status == 413) {
            EXPECT_EQ(a.headers.find("100 Continue"), std::string::npos) << c.what;
            EXPECT_EQ(a.body, "request bodies are not accepted\n") << c.what;
        }
    }
    // A client's body, through libcurl (which waits for 100-continue on
    // one this size) and without the wait.
    EXPECT_EQ(fetch(r.server.port(), "POST", "/metrics", {}, nullptr, std::string(10000, 'x')).status, 413);
    EXPECT_EQ(fetch(r.server.port(), "POST", "/metrics", {"Expect:"}, nullptr, std::string(10000, 'x')).status, 413);
    EXPECT_EQ(fetch(r.server.port(), "GET", "/metrics").status, 200);
    EXPECT_EQ(r.calls.load(), 6) << "figures only for the answered requests";
}

TEST(ApiServer, FiguresThatThrowGiveA500AndTheServerGoesOn)
{
    std::atomic<bool> fail{true};
    LiveLog log;
    Running r("", [&] {
        if (fail)
            throw std::runtime_error("no figures\nforged");
        return sample();
    });
    Answer a = fetch(r.server.port(), "GET", "/summary");
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body, "internal error\n");
    EXPECT_TRUE(log.wait_for("API: cannot answer /summary: no figures?forged")) << log.text();
    fail = false;
    EXPECT_EQ(fetch(r.server.port(), "GET", "/summary").status, 200);
}

bool loopback_address_usable(const char *address)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// Whether the server has closed fd (its end reads as EOF or an error).
bool closed_by_server(int fd, int wait_ms = 0)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, wait_ms) == 1;
}

// The process's thread count, from /proc.
int threads()
{
    FILE *f = fopen("/proc/self/status", "r");
    char line[256];
    int n = -1;
    while (f && fgets(line, sizeof line, f))
        if (sscanf(line, "Threads: %d", &n) == 1)
            break;
    if (f)
        fclose(f);
    return n;
}

TEST(ApiServer, FloodOfIdleConnectionsLeavesOthersServed)
{
    if (!loopback_address_usable("127.0.0.2"))
        GTEST_SKIP() << "127.0.0.2 is not a usable loopback address here";
    Running r;
    EXPECT_EQ(fetch(r.server.port(), "GET", "/metrics").status, 200);
    const int threads_before = threads();
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i) {
        int fd = connect_from(r.server.port());
        ASSERT_GE(fd, 0) << "connection " << i << ": " << strerror(errno);
        idle.push_back(fd);
    }
    // From another address a request still gets its answer: the flood
    // holds at most its own address's share of the slots.
    Answer a = fetch(r.server.port(), "GET", "/summary", {}, "127.0.0.2");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(threads(), threads_before) << "connections made threads";

    // Every idle connection was taken before that one; those beyond the
    // bounds were closed at once instead of kept.
    size_t open = 0;
    for (int fd : idle)
        open += !closed_by_server(fd);
    EXPECT_LE(open, api::Server::kConnectionsPerAddress) << "more idle connections kept than one address may hold";
    for (int fd : idle)
        close(fd);
    // Once the flood is gone its own address is served again.
    EXPECT_TRUE(eventually([&] { return fetch(r.server.port(), "GET", "/metrics").status == 200; }, 60));
}

TEST(ApiServer, OneAddressGetsItsShareOfTheConnectionsOnly)
{
    Running r;
    std::vector<int> held;
    for (unsigned i = 0; i < api::Server::kConnectionsPerAddress; ++i)
        held.push_back(connect_from(r.server.port()));
    const int extra = connect_from(r.server.port());
    ASSERT_GE(extra, 0);
    // The extra one is closed at once, not left to time out: the ones
    // before it, made earlier, would have timed out first. (This relies
    // on the test taking less than the idle time, kIdleSeconds.)
    EXPECT_TRUE(closed_by_server(extra, 60 * 1000));
    for (int fd : held) {
        EXPECT_FALSE(closed_by_server(fd));
        close(fd);
    }
    close(extra);
}

// Clients that trickle a header byte every few seconds restart any idle
// time-out at each byte; 64 of them from four addresses fill every slot.
// Each has its deadline all the same, and a scrape from a fifth address is
// answered once the first of them is cut.
TEST(ApiServer, TricklingClientsAreCutAtTheirDeadline)
{
    const char *from[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    for (const char *a : from)
        if (!loopback_address_usable(a))
            GTEST_SKIP() << a << " is not a usable loopback address here";
    Running r;
    std::vector<int> slow;
    for (unsigned i = 0; i < api::Server::kConnections; ++i) {
        int fd = connect_from(r.server.port(), from[i % 4]);
        ASSERT_GE(fd, 0) << "connection " << i << ": " << strerror(errno);
        slow.push_back(fd);
    }
    // A request line that takes minutes at this pace.
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: " + std::string(100, 'h') + "\r\n\r\n";
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        for (size_t at = 0; !done && at < request.size(); ++at) {
            for (int fd : slow)
                send(fd, &request[at], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            for (int i = 0; i < 30 && !done; ++i)
                usleep(100 * 1000);
        }
    });
    const Answer a = fetch(r.server.port(), "GET", "/metrics", {}, from[4]);
    EXPECT_EQ(a.status, 200) << "the trickling clients held every slot";
    EXPECT_TRUE(eventually([&] {
        for (int fd : slow)
            if (!closed_by_server(fd))
                return false;
        return true;
    })) << "a trickling client was kept past its deadline";
    done = true;
    trickle.join();
    for (int fd : slow)
        close(fd);
}

TEST(ApiServer, BindsWhereAsked)
{
    LiveLog log;
    {
        api::Server s({true, "127.0.0.1", 0, ""}, sample);
        ASSERT_TRUE(s.start());
        ASSERT_GT(s.port(), 0);
        EXPECT_TRUE(log.has("API listening on 127.0.0.1:" + std::to_string(s.port()) + "\n")) << log.text();
        EXPECT_EQ(fetch(s.port(), "GET", "/metrics").status, 200);

        // The port is taken: start() says so.
        api::Server second({true, "127.0.0.1", s.port(), ""}, sample);
        EXPECT_FALSE(second.start());
        EXPECT_TRUE(log.has("API: cannot listen on 127.0.0.1:" + std::to_string(s.port()))) << log.text();

        // Stopped, the port is closed.
        const int port = s.port();
        s.stop();
        int fd = connect_from(port);
        EXPECT_LT(fd, 0) << "still accepting after stop()";
        if (fd >= 0)
            close(fd);
        s.stop();
    }
    // A name is resolved once; a system without "localhost" (no hosts
    // file) has no name to try.
    addrinfo *res = nullptr;
    if (getaddrinfo("localhost", nullptr, nullptr, &res) == 0) {
        freeaddrinfo(res);
        api::Server s({true, "localhost", 0, ""}, sample);
        ASSERT_TRUE(s.start());
        EXPECT_TRUE(log.has(":" + std::to_string(s.port()) + "\n")) << log.text();
    }
    int v6 = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool have_v6 = v6 >= 0 && bind(v6, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    if (v6 >= 0)
        close(v6);
    if (!have_v6)
        return;  // no IPv6 loopback on this machine
    for (const char *host : {"::1", "[::1]"}) {
        api::Server s({true, host, 0, ""}, sample);
        ASSERT_TRUE(s.start()) << host;
        EXPECT_TRUE(log.has("API listening on [::1]:" + std::to_string(s.port()) + "\n")) << log.text();
        util::CurlPtr c(curl_easy_init());
        const std::string url = "http://[::1]:" + std::to_string(s.port()) + "/summary";
        std::string body;
        curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(c.get(), CURLOPT_TIMEOUT, 60L);
        curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &body);
        long status = 0;
        EXPECT_EQ(curl_easy_perform(c.get()), CURLE_OK) << host;
        curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &status);
        EXPECT_EQ(status, 200) << host;
    }
}

}  // namespace
