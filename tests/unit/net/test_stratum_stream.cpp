// The Stratum line stream against real TCP peers on 127.0.0.1 (and a real
// TLS peer): the URL handed to libcurl, sending, the framing of received
// text, the -P dumps, proxies and cancelling.
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/stratum_stream_internal.h"
#include "net/stratum_stream.h"
#include "live_log.h"
#include "stratum_peer.h"

namespace {

using namespace net;

std::string recv_line(StratumStream &s)
{
    std::optional<std::string> line = s.recv_line();
    return line ? *line : "<null>";
}

// A stream of its own for a test, connected to peer when asked.
struct Conn {
    explicit Conn(const ConnectionSettings &s = {}) : stream(s) {}
    bool connect(StratumPeer &peer) { return stream.connect(peer.url()) && peer.accept_conn(); }
    StratumStream stream;
};

TEST(StratumStream, SchemeBecomesHttpForLibcurl)
{
    struct { const char *url, *expect; } cases[] = {
        {"stratum+tcp://127.0.0.1:3333", "http://127.0.0.1:3333"},
        {"stratum+tcps://127.0.0.1:3333", "https://127.0.0.1:3333"},
        {"STRATUM+TCP://127.0.0.1:3333", "http://127.0.0.1:3333"},
        {"Stratum+Tcps://127.0.0.1:3333/path", "https://127.0.0.1:3333/path"},
        {"stratum+tcp", "http"},
    };
    for (auto &c : cases)
        EXPECT_EQ(detail::stratum_connect_url(c.url), c.expect) << c.url;

    // Nothing listens on the peer's port once it is gone: connecting fails,
    // logged, and leaves no connection.
    int port;
    {
        StratumPeer gone;
        port = gone.port();
    }
    for (const char *scheme : {"stratum+tcp://", "Stratum+Tcps://"}) {
        Conn t;
        LiveLog err;
        EXPECT_FALSE(t.stream.connect(scheme + std::string("127.0.0.1:") + std::to_string(port)));
        EXPECT_FALSE(t.stream.connected());
        EXPECT_TRUE(err.has("Stratum connection failed: ")) << err.text();
    }
    // Any case of the scheme reaches the plain peer.
    StratumPeer peer;
    Conn t;
    ASSERT_TRUE(t.stream.connect("STRATUM+TCP://127.0.0.1:" + std::to_string(peer.port()) + "/path"));
    ASSERT_TRUE(peer.accept_conn());
    EXPECT_TRUE(t.stream.connected());
}

// The framing alone: chunks cut at their zero byte, blank lines dropped
// at the front only, a line without its newline taken whole when asked.
TEST(LineBuffer, ChunksBlankLinesAndLines)
{
    struct {
        std::vector<std::string> chunks;
        std::vector<std::string> lines;  // taken while a whole line is there
        std::string rest;                // then taken as the last line
    } cases[] = {
        {{"A\nB\n"}, {"A", "B"}, ""},
        {{"\n\r\n\r\r\nA\n\nB"}, {"A"}, "B"},
        {{std::string("ab\0cd\n", 6), "ef\n"}, {"abef"}, ""},
        {{"par", "t\r\n", "x \n y"}, {"part\r", "x "}, " y"},
        {{"\r"}, {}, "\r"},
        {{std::string("\0\n", 2), "\n"}, {}, ""},
    };
    for (auto &c : cases) {
        detail::LineBuffer b;
        for (auto &chunk : c.chunks)
            b.append_chunk(chunk.data(), chunk.size());
        std::vector<std::string> got;
        while (b.drop_blank_lines(), b.has_line())
            got.push_back(b.take_line());
        EXPECT_EQ(got, c.lines) << c.chunks[0];
        EXPECT_EQ(b.take_line(), c.rest);
        EXPECT_TRUE(b.empty());
    }
}

TEST(StratumStream, NoConnectionSendFailsSilentlyAndDisconnectIsNoop)
{
    Conn t;
    LiveLog err;
    EXPECT_FALSE(t.stream.connected());
    EXPECT_FALSE(t.stream.send_line("{\"id\": 4}"));
    EXPECT_FALSE(t.stream.wait_readable(0));
    t.stream.disconnect();
    t.stream.disconnect();
    EXPECT_EQ(err.text(), "");
}

TEST(StratumStream, SendAppendsOneNewline)
{
    StratumPeer peer;
    Conn t;
    ASSERT_TRUE(t.connect(peer));
    EXPECT_TRUE(t.stream.send_line("{\"id\": 1}"));
    EXPECT_TRUE(t.stream.send_line("second"));
    EXPECT_EQ(peer.read_line(), "{\"id\": 1}\n");
    EXPECT_EQ(peer.read_line(), "second\n");
}

// Shares go out only while the session on this very connection is open:
// not before its authorization, not after a reconnection.
TEST(StratumStream, SessionLinesWaitForTheSessionOfTheirConnection)
{
    StratumPeer peer;
    Conn t;
    EXPECT_FALSE(t.stream.send_in_session("early"));
    ASSERT_TRUE(t.connect(peer));
    EXPECT_FALSE(t.stream.send_in_session("before authorization"));
    EXPECT_TRUE(t.stream.send_line("authorize"));
    t.stream.open_session();
    EXPECT_TRUE(t.stream.send_in_session("share"));
    EXPECT_EQ(peer.read_line(), "authorize\n");
    EXPECT_EQ(peer.read_line(), "share\n");

    StratumPeer next;
    ASSERT_TRUE(t.connect(next));
    EXPECT_FALSE(t.stream.send_in_session("old share on the new connection"));
    EXPECT_TRUE(t.stream.send_line("subscribe"));
    EXPECT_EQ(next.read_line(), "subscribe\n");
    t.stream.open_session();
    t.stream.disconnect();
    EXPECT_FALSE(t.stream.send_in_session("after the end"));
}

// Senders on other threads while the reader waits: the lock serialises
// them, every line arrives whole.
TEST(StratumStream, SendersOnManyThreadsWhileTheReaderWaits)
{
    StratumPeer peer;
    Conn t;
    ASSERT_TRUE(t.connect(peer));
    std::thread reader([&] { EXPECT_EQ(recv_line(t.stream), "done"); });
    std::vector<std::thread> senders;
    for (int i = 0; i < 4; i++)
        senders.emplace_back([&, i] {
            for (int j = 0; j < 50; j++)
                EXPECT_TRUE(t.stream.send_line("line " + std::to_string(i) + " " + std::to_string(j)));
        });
    for (auto &s : senders)
        s.join();
    std::vector<int> next(4, 0);
    for (int n = 0; n < 200; n++) {
        std::string line = peer.read_line();
        int i = -1, j = -1;
        ASSERT_EQ(sscanf(line.c_str(), "line %d %d\n", &i, &j), 2) << line;
        ASSERT_TRUE(i >= 0 && i < 4);
        EXPECT_EQ(j, next[i]++);
    }
    peer.send("done\n");
    reader.join();
}

TEST(StratumStream, BufferedLinesNeedNoSocket)
{
    StratumPeer peer;
    Conn t;
    ASSERT_TRUE(t.connect(peer));
    peer.send("\nline A\nline B\n");
    EXPECT_EQ(recv_line(t.stream), "line A");
    // The peer is gone: the second line must come from the buffer alone.
    peer.close_conn();
    EXPECT_TRUE(t.stream.wait_readable(0));
    EXPECT_EQ(recv_line(t.stream), "line B");
    LiveLog err;
    EXPECT_EQ(recv_line(t.stream), "<null>");
    EXPECT_TRUE(err.has("stratum_recv_line failed")) << err.text();
}

// Blank lines ("\n", "\r\n") are keep-alives or doubled line ends: skipped,
// never a reason to give up the connection, wherever they fall.
TEST(StratumStream, BlankLinesAreSkipped)
{
    struct {
        const char *name;
        std::vector<std::string> pieces;  // written one by one, 1.2 s apart
        std::vector<std::string> lines;
    } cases[] = {
        {"doubled newlines", {"A\n\nB\n\n\nC\n"}, {"A", "B", "C"}},
        {"CR LF lines", {"\r\n\r\nA\r\n\r\n\r\r\nB\n"}, {"A\r", "B"}},
        // Longer apart than the pause allowed between pieces of a line.
        {"keep-alives alone", {"A\n\n", "\n", "\r\n", "B\n"}, {"A", "B"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        StratumPeer peer;
        Conn t;
        ASSERT_TRUE(t.connect(peer));
        std::thread sender([&] {
            for (size_t i = 0; i < c.pieces.size(); i++) {
                if (i)
                    usleep(1200 * 1000);
                peer.send(c.pieces[i]);
            }
        });
        LiveLog err;
        for (auto &line : c.lines)
            EXPECT_EQ(recv_line(t.stream), line);
        sender.join();
        EXPECT_EQ(err.text(), "");
        EXPECT_TRUE(t.stream.connected());
    }
}

// Waiting for input: blank lines are none, but they show the peer is alive.
TEST(StratumStream, BlankLinesAreNoInput)
{
    StratumPeer peer;
    Conn t;
    ASSERT_TRUE(t.connect(peer));
    peer.send("A\n\n");
    EXPECT_EQ(recv_line(t.stream), "A");
    peer.send("\r\n\n");
    EXPECT_FALSE(t.stream.wait_readable(1));
    peer.send("\nB\n");
    EXPECT_TRUE(t.stream.wait_readable(10));
    EXPECT_EQ(recv_line(t.stream), "B");
}

TEST(StratumStream, LineInPiecesAndANewConnectionEmptiesTheBuffer)
{
    StratumPeer peer;
    Conn t;
    ASSERT_TRUE(t.connect(peer));
    std::string big(5000, 'x');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = char('a' + i % 26);
    // Pieces with short pauses in between, cut at awkward places.
    std::thread sender([&] {
        size_t cuts[] = {1, 700, 2043, 2044, 2045, 4100, big.size()};
        size_t from = 0;
        for (size_t to : cuts) {
            peer.send(big.substr(from, to - from));
            from = to;
            usleep(100 * 1000);
        }
        peer.send("\nnext\nleft over");
    });
    EXPECT_EQ(recv_line(t.stream), big);
    sender.join();
    EXPECT_EQ(recv_line(t.stream), "next");
    // A new connection starts with nothing of the old one's text.
    StratumPeer other;
    ASSERT_TRUE(t.connect(other));
    other.send("fresh\n");
    EXPECT_EQ(recv_line(t.stream), "fresh");
}

TEST(StratumStream, PauseInsideLineFailsAndKeepsPart)
{
    StratumPeer peer;
    Conn t;
    ASSERT_TRUE(t.connect(peer));
    peer.send("{\"partial\": ");
    LiveLog err;
    // The peer stays silent (it sends nothing more until the client gave
    // up), so the receive ends after its one-second wait.
    EXPECT_EQ(recv_line(t.stream), "<null>");
    EXPECT_TRUE(err.has("stratum_recv_line failed")) << err.text();
    EXPECT_FALSE(err.has("timed out"));
    EXPECT_TRUE(t.stream.wait_readable(0));
    // The rest arrives later: the line is completed from the kept part.
    peer.send("1}\n");
    EXPECT_EQ(recv_line(t.stream), "{\"partial\": 1}");
    t.stream.disconnect();
    EXPECT_FALSE(t.stream.connected());
}

TEST(StratumStream, ClosedByServer)
{
    StratumPeer peer;
    Conn t;
    ASSERT_TRUE(t.connect(peer));
    peer.close_conn();
    // A closed stream counts as input, so the caller finds out at once.
    EXPECT_TRUE(t.stream.wait_readable(5));
    LiveLog err;
    EXPECT_EQ(recv_line(t.stream), "<null>");
    EXPECT_TRUE(err.has("stratum_recv_line failed")) << err.text();
}

TEST(StratumStream, WaitReadableWaitsForData)
{
    StratumPeer peer;
    Conn t;
    ASSERT_TRUE(t.connect(peer));
    EXPECT_FALSE(t.stream.wait_readable(0));
    peer.send("x");
    EXPECT_TRUE(t.stream.wait_readable(10));
    // An incomplete line in the buffer is input too.
    EXPECT_TRUE(t.stream.wait_readable(0));
}

TEST(StratumStream, ZeroByteEndsTextOfItsChunk)
{
    StratumPeer peer;
    Conn t;
    ASSERT_TRUE(t.connect(peer));
    peer.send(std::string("ab\0cd\n", 6));
    // Data found by the wait is taken in: the first chunk on its own.
    EXPECT_TRUE(t.stream.wait_readable(10));
    peer.send("ef\n");
    EXPECT_EQ(recv_line(t.stream), "abef");
}

TEST(StratumStream, ProtocolDumpShowsLines)
{
    StratumPeer peer;
    Conn t;
    ASSERT_TRUE(t.connect(peer));
    LiveLog err;
    {
        LogFlags p(false, true);  // -P
        EXPECT_TRUE(t.stream.send_line_as("secret line", "shown line"));
        // What is sent may carry the pool's text too (a job id).
        EXPECT_TRUE(t.stream.send_line("job \xc2\x9b[2J"));
        // The received line is the pool's text: it cannot forge a log line.
        peer.send("reply\rforged \x1b[2J\xc2\x9b\n");
        EXPECT_EQ(recv_line(t.stream), "reply\rforged \x1b[2J\xc2\x9b");
    }
    EXPECT_TRUE(err.has("> shown line"));
    EXPECT_FALSE(err.has("secret"));
    EXPECT_TRUE(err.has("< reply?forged ?[2J?\n")) << err.text();
    EXPECT_TRUE(err.has("> job ?[2J\n")) << err.text();
    EXPECT_EQ(peer.read_line(), "secret line\n");
    EXPECT_EQ(peer.read_line(), "job \xc2\x9b[2J\n");
}

// A one-line HTTP proxy: reads the CONNECT request (returned through
// *request) and answers with reply, or with nothing when reply is empty.
std::thread fake_proxy(StratumPeer &proxy, std::string reply, std::string *request)
{
    return std::thread([&proxy, reply, request] {
        if (!proxy.accept_conn())
            return;
        for (std::string line = proxy.read_line(); !line.empty() && line != "\r\n"; line = proxy.read_line())
            *request += line;
        if (!reply.empty())
            proxy.send(reply);
    });
}

// libcurl's -P trace shows what a proxy answers: through the log filter;
// the proxy credentials are masked.
TEST(StratumStream, ProxyReplyInTheTraceIsFilteredAndCredentialsMasked)
{
    StratumPeer proxy;
    std::string request;
    std::thread server = fake_proxy(proxy, "HTTP/1.1 403 No\x1b[2J\xc2\x9bway\r\n\r\n", &request);
    ConnectionSettings s;
    s.proxy = "http://puser:psecret@127.0.0.1:" + std::to_string(proxy.port());
    s.proxy_type = CURLPROXY_HTTP;
    Conn t(s);
    LiveLog err;
    {
        LogFlags p(false, true);  // -P
        EXPECT_FALSE(t.stream.connect("stratum+tcp://127.0.0.1:1"));
    }
    server.join();
    EXPECT_TRUE(err.has("< HTTP/1.1 403 No?[2J?way\n")) << err.text();
    EXPECT_TRUE(err.has("> CONNECT 127.0.0.1:1 HTTP/1.1\n")) << err.text();
    EXPECT_TRUE(err.has("> Proxy-Authorization: <masked>\n")) << err.text();
    EXPECT_FALSE(err.has("psecret") || err.has("cHVzZXI6cHNlY3JldA")) << err.text();
    EXPECT_NE(request.find("CONNECT 127.0.0.1:1 HTTP/1.1"), std::string::npos) << request;
    EXPECT_NE(request.find("Proxy-Authorization: Basic cHVzZXI6cHNlY3JldA=="), std::string::npos) << request;
    EXPECT_FALSE(t.stream.connected());
}

// The tunnel, once the proxy says yes, carries the lines.
TEST(StratumStream, LinesGoThroughAnHttpProxyTunnel)
{
    StratumPeer proxy;
    std::string request;
    std::thread server = fake_proxy(proxy, "HTTP/1.1 200 Connection established\r\n\r\n", &request);
    ConnectionSettings s;
    s.proxy = "http://127.0.0.1:" + std::to_string(proxy.port());
    Conn t(s);
    ASSERT_TRUE(t.stream.connect("stratum+tcp://pool.invalid:3333"));
    server.join();
    EXPECT_NE(request.find("CONNECT pool.invalid:3333 HTTP/1.1"), std::string::npos) << request;
    EXPECT_TRUE(t.stream.send_line("{\"id\": 1}"));
    EXPECT_EQ(proxy.read_line(), "{\"id\": 1}\n");
    proxy.send("reply\n");
    EXPECT_EQ(recv_line(t.stream), "reply");
}

// The owner of a reader thread stops it: cancel() from another thread ends
// each kind of wait soon and quietly, and what comes later fails at once.
TEST(StratumStreamCancel, EndsEveryWaitOfTheReader)
{
    for (const char *what : {"wait_readable", "recv_line", "connect"}) {
        SCOPED_TRACE(what);
        StratumPeer peer;  // a peer, or for connect a proxy, that never answers
        std::string request;
        std::thread proxy_thread;
        ConnectionSettings s;
        if (std::string(what) == "connect") {
            s.proxy = "http://127.0.0.1:" + std::to_string(peer.port());
            proxy_thread = fake_proxy(peer, "", &request);
        }
        Conn t(s);
        if (std::string(what) != "connect") {
            ASSERT_TRUE(t.connect(peer));
        }
        LiveLog err;
        std::atomic<bool> result{true};
        std::thread reader([&] {
            if (std::string(what) == "wait_readable")
                result = t.stream.wait_readable(120);
            else if (std::string(what) == "recv_line")
                result = t.stream.recv_line().has_value();
            else
                result = t.stream.connect("stratum+tcp://pool.invalid:3333");
        });
        usleep(300 * 1000);
        t.stream.cancel();
        reader.join();
        EXPECT_FALSE(result);
        EXPECT_EQ(err.text(), "");
        EXPECT_FALSE(t.stream.wait_readable(120));
        EXPECT_FALSE(t.stream.recv_line());
        if (proxy_thread.joinable()) {
            proxy_thread.join();
            EXPECT_FALSE(t.stream.connected());
        }
    }
}

// The TLS peer of tls_peer.py, run as a child process.
class TlsPeer {
public:
    TlsPeer(const std::string &reply, double delay = 0)
    {
        std::string cmd = "python3 " OREHOUND_SOURCE_DIR "/tests/unit/net/tls_peer.py --reply '" + reply +
                          "' --delay " + std::to_string(delay);
        out_ = popen(cmd.c_str(), "r");
        char line[64];
        if (out_ && fgets(line, sizeof line, out_))
            port_ = atoi(line);
    }
    ~TlsPeer()
    {
        if (out_)
            pclose(out_);  // the peer ends when the client has closed
    }
    std::string url() const { return "stratum+tcps://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

private:
    FILE *out_ = nullptr;
    int port_ = 0;
};

ConnectionSettings with_ca()
{
    ConnectionSettings s;
    s.cert = OREHOUND_SOURCE_DIR "/tests/integration/lib/tls/server.pem";
    return s;
}

// Two lines in one TLS record, the second longer than one receive: the
// second comes out of what TLS holds decrypted, with a quiet socket.
TEST(StratumStreamTls, LinesBufferedInsideTlsAreReadAtOnce)
{
    TlsPeer peer("first\\n" + std::string(3000, 'x') + "\\n");
    ASSERT_GT(peer.port(), 0);
    StratumStream s(with_ca());
    ASSERT_TRUE(s.connect(peer.url()));
    EXPECT_TRUE(s.send_line("{\"id\": 1, \"method\": \"mining.subscribe\"}"));
    EXPECT_EQ(recv_line(s), "first");
    EXPECT_TRUE(s.wait_readable(0));
    EXPECT_EQ(recv_line(s), std::string(3000, 'x'));
    s.disconnect();
}

// A TLS peer sends records that carry no line bytes (TLS 1.3 session
// tickets after the handshake); they make the socket readable, but they
// are no piece of a line, so the reply may take longer than the one
// second allowed between pieces.
TEST(StratumStreamTls, RecordsWithoutDataAreNoPieceOfALine)
{
    TlsPeer peer("late\\n", 1.5);
    ASSERT_GT(peer.port(), 0);
    StratumStream s(with_ca());
    ASSERT_TRUE(s.connect(peer.url()));
    EXPECT_TRUE(s.send_line("hello"));
    LiveLog err;
    EXPECT_EQ(recv_line(s), "late");
    EXPECT_EQ(err.text(), "");
    s.disconnect();
}

TEST(StratumStreamTls, TheCertificateIsVerified)
{
    TlsPeer peer("");
    ASSERT_GT(peer.port(), 0);
    StratumStream s({});  // the system's CAs do not know the peer's certificate
    LiveLog err;
    EXPECT_FALSE(s.connect(peer.url()));
    EXPECT_FALSE(s.connected());
    EXPECT_TRUE(err.has("Stratum connection failed: ")) << err.text();
}

}  // namespace
