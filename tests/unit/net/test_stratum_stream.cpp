// The Stratum line transport against a real TCP peer on 127.0.0.1: the
// URL handed to libcurl, sending, and the framing of received text.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/options.h"
#include "stratum/stratum.h"
#include "stratum_peer.h"

namespace {

std::string recv_line(stratum_ctx *sctx)
{
    char *s = stratum_recv_line(sctx);
    std::string out = s ? s : "<null>";
    free(s);
    return out;
}

TEST(StratumTransport, SchemeBecomesHttpForLibcurl)
{
    // Nothing listens on the peer's port once it is gone, so connecting
    // fails; the URL given to libcurl is set before that.
    int port;
    {
        stratum_peer gone;
        port = gone.port();
    }
    struct {
        const char *url;
        const char *expect;
    } cases[] = {
        {"stratum+tcp://127.0.0.1:%d", "http://127.0.0.1:%d"},
        {"stratum+tcps://127.0.0.1:%d", "https://127.0.0.1:%d"},
        {"STRATUM+TCP://127.0.0.1:%d", "http://127.0.0.1:%d"},
        {"Stratum+Tcps://127.0.0.1:%d/path", "https://127.0.0.1:%d/path"},
    };
    for (auto &c : cases) {
        char url[128], expect[128];
        snprintf(url, sizeof(url), c.url, port);
        snprintf(expect, sizeof(expect), c.expect, port);
        test_ctx t;
        stderr_capture err;
        EXPECT_FALSE(stratum_connect(&t.ctx, url));
        EXPECT_STREQ(t.ctx.connect_url, expect);
        EXPECT_STREQ(t.ctx.url, url);
        EXPECT_EQ(t.ctx.curl_handle, nullptr);
        EXPECT_TRUE(err.has("Stratum connection failed: ")) << err.text();
        ASSERT_NE(t.ctx.recv_buf, nullptr);
        EXPECT_EQ(t.ctx.recv_buf_size, 2048u);
    }
}

TEST(StratumTransport, NoConnectionSendFailsSilentlyAndDisconnectIsNoop)
{
    test_ctx t;
    stderr_capture err;
    EXPECT_FALSE(stratum_send_line(&t.ctx, "{\"id\": 4}"));
    stratum_disconnect(&t.ctx);
    stratum_disconnect(&t.ctx);
    EXPECT_EQ(err.text(), "");
}

TEST(StratumTransport, SendAppendsOneNewline)
{
    stratum_peer peer;
    test_ctx t;
    ASSERT_TRUE(t.connect(peer));
    EXPECT_TRUE(stratum_send_line(&t.ctx, "{\"id\": 1}"));
    EXPECT_TRUE(stratum_send_line(&t.ctx, "second"));
    EXPECT_EQ(peer.read_line(), "{\"id\": 1}\n");
    EXPECT_EQ(peer.read_line(), "second\n");
}

TEST(StratumTransport, BufferedLinesNeedNoSocket)
{
    stratum_peer peer;
    test_ctx t;
    ASSERT_TRUE(t.connect(peer));
    peer.send("\nline A\nline B\n");
    EXPECT_EQ(recv_line(&t.ctx), "line A");
    // The peer is gone: the second line must come from the buffer alone.
    peer.close_conn();
    EXPECT_TRUE(stratum_socket_full(&t.ctx, 0));
    EXPECT_EQ(recv_line(&t.ctx), "line B");
    EXPECT_STREQ(t.ctx.recv_buf, "");
    stderr_capture err;
    EXPECT_EQ(recv_line(&t.ctx), "<null>");
    EXPECT_TRUE(err.has("stratum_recv_line failed")) << err.text();
}

// Blank lines ("\n", "\r\n") are keep-alives or doubled line ends: skipped,
// never a reason to give up the connection, wherever they fall.
TEST(StratumTransport, BlankLinesAreSkipped)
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
        stratum_peer peer;
        test_ctx t;
        ASSERT_TRUE(t.connect(peer));
        std::thread sender([&] {
            for (size_t i = 0; i < c.pieces.size(); i++) {
                if (i)
                    usleep(1200 * 1000);
                peer.send(c.pieces[i]);
            }
        });
        stderr_capture err;
        for (auto &line : c.lines)
            EXPECT_EQ(recv_line(&t.ctx), line);
        sender.join();
        EXPECT_EQ(err.text(), "");
        EXPECT_NE(t.ctx.curl_handle, nullptr);
    }
}

// Waiting for input: blank lines are none, but they show the peer is alive.
TEST(StratumTransport, BlankLinesAreNoInput)
{
    stratum_peer peer;
    test_ctx t;
    ASSERT_TRUE(t.connect(peer));
    peer.send("A\n\n");
    EXPECT_EQ(recv_line(&t.ctx), "A");
    peer.send("\r\n\n");
    EXPECT_FALSE(stratum_socket_full(&t.ctx, 1));
    EXPECT_STREQ(t.ctx.recv_buf, "");
    peer.send("\nB\n");
    EXPECT_TRUE(stratum_socket_full(&t.ctx, 10));
    EXPECT_EQ(recv_line(&t.ctx), "B");
}

TEST(StratumTransport, LineInPiecesAndBufferGrowth)
{
    stratum_peer peer;
    test_ctx t;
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
        peer.send("\nnext\n");
    });
    EXPECT_EQ(recv_line(&t.ctx), big);
    sender.join();
    EXPECT_EQ(t.ctx.recv_buf_size % 2048, 0u);
    EXPECT_GT(t.ctx.recv_buf_size, 5001u);
    EXPECT_EQ(recv_line(&t.ctx), "next");
    // The buffer never shrinks, and a new connection empties it.
    size_t grown = t.ctx.recv_buf_size;
    stratum_peer other;
    ASSERT_TRUE(t.connect(other));
    EXPECT_EQ(t.ctx.recv_buf_size, grown);
    EXPECT_STREQ(t.ctx.recv_buf, "");
}

TEST(StratumTransport, PauseInsideLineFailsAndKeepsPart)
{
    stratum_peer peer;
    test_ctx t;
    ASSERT_TRUE(t.connect(peer));
    peer.send("{\"partial\": ");
    stderr_capture err;
    // The peer stays silent (it sends nothing more until the client gave
    // up), so the receive ends after its one-second wait.
    EXPECT_EQ(recv_line(&t.ctx), "<null>");
    EXPECT_TRUE(err.has("stratum_recv_line failed")) << err.text();
    EXPECT_STREQ(t.ctx.recv_buf, "{\"partial\": ");
    EXPECT_TRUE(stratum_socket_full(&t.ctx, 0));
    // The rest arrives later: the line is completed from the kept part.
    peer.send("1}\n");
    EXPECT_EQ(recv_line(&t.ctx), "{\"partial\": 1}");
    stratum_disconnect(&t.ctx);
    EXPECT_EQ(t.ctx.curl_handle, nullptr);
}

TEST(StratumTransport, ClosedByServer)
{
    stratum_peer peer;
    test_ctx t;
    ASSERT_TRUE(t.connect(peer));
    peer.close_conn();
    // A closed stream counts as input, so the caller finds out at once.
    EXPECT_TRUE(stratum_socket_full(&t.ctx, 5));
    stderr_capture err;
    EXPECT_EQ(recv_line(&t.ctx), "<null>");
    EXPECT_TRUE(err.has("stratum_recv_line failed")) << err.text();
}

TEST(StratumTransport, SocketFullWaitsForData)
{
    stratum_peer peer;
    test_ctx t;
    ASSERT_TRUE(t.connect(peer));
    EXPECT_FALSE(stratum_socket_full(&t.ctx, 0));
    peer.send("x");
    EXPECT_TRUE(stratum_socket_full(&t.ctx, 10));
    // An incomplete line in the buffer is input too.
    EXPECT_TRUE(stratum_socket_full(&t.ctx, 0));
}

TEST(StratumTransport, ZeroByteEndsTextOfItsChunk)
{
    stratum_peer peer;
    test_ctx t;
    ASSERT_TRUE(t.connect(peer));
    peer.send(std::string("ab\0cd\n", 6));
    // Takes the first chunk in on its own (the stream is asked first).
    for (int i = 0; i < 20 && !t.ctx.recv_buf[0]; i++) {
        EXPECT_TRUE(stratum_socket_full(&t.ctx, 10));
    }
    EXPECT_STREQ(t.ctx.recv_buf, "ab");
    peer.send("ef\n");
    EXPECT_EQ(recv_line(&t.ctx), "abef");
}

TEST(StratumTransport, ProtocolDumpShowsLines)
{
    stratum_peer peer;
    test_ctx t;
    ASSERT_TRUE(t.connect(peer));
    opt_protocol = true;
    stderr_capture err;
    EXPECT_TRUE(stratum_send_line_as(&t.ctx, "secret line", "shown line"));
    // What is sent may carry the pool's text too (a job id).
    EXPECT_TRUE(stratum_send_line(&t.ctx, "job \xc2\x9b[2J"));
    // The received line is the pool's text: it cannot forge a log line.
    peer.send("reply\rforged \x1b[2J\xc2\x9b\n");
    EXPECT_EQ(recv_line(&t.ctx), "reply\rforged \x1b[2J\xc2\x9b");
    opt_protocol = false;
    EXPECT_TRUE(err.has("> shown line"));
    EXPECT_FALSE(err.has("secret"));
    EXPECT_TRUE(err.has("< reply?forged ?[2J?\n")) << err.text();
    EXPECT_TRUE(err.has("> job ?[2J\n")) << err.text();
    EXPECT_EQ(peer.read_line(), "secret line\n");
    EXPECT_EQ(peer.read_line(), "job \xc2\x9b[2J\n");
}

// libcurl's -P trace shows what a proxy answers: through the log filter.
TEST(StratumTransport, ProxyReplyInTheTraceIsFiltered)
{
    stratum_peer proxy;
    std::thread server([&] {
        if (!proxy.accept_conn())
            return;
        for (std::string line = proxy.read_line(); !line.empty() && line != "\r\n"; line = proxy.read_line())
            ;
        proxy.send("HTTP/1.1 403 No\x1b[2J\xc2\x9bway\r\n\r\n");
    });
    std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    opt_proxy = const_cast<char *>(proxy_url.c_str());
    opt_proxy_type = CURLPROXY_HTTP;
    opt_protocol = true;
    test_ctx t;
    stderr_capture err;
    EXPECT_FALSE(stratum_connect(&t.ctx, "stratum+tcp://127.0.0.1:1"));
    opt_protocol = false;
    opt_proxy = nullptr;
    server.join();
    EXPECT_TRUE(err.has("< HTTP/1.1 403 No?[2J?way\n")) << err.text();
}

}  // namespace
