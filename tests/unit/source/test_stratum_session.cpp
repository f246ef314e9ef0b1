// Stratum session messages: subscription, authorization and the server
// methods, spoken with a real TCP peer on 127.0.0.1.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jansson.h>

#include "app/options.h"
#include "stratum/session.h"
#include "util/json_escape.h"
#include "stratum/stratum.h"
#include "stratum_peer.h"
#include "support.h"

namespace {

const char SUBSCRIBE_PLAIN[] = "{\"id\": 1, \"method\": \"mining.subscribe\", \"params\": [\"orehound/2.5.1\"]}\n";
const char SUBSCRIBE_RETRY[] = "{\"id\": 1, \"method\": \"mining.subscribe\", \"params\": []}\n";
const char GOOD_RESULT[] =
    "{\"id\":1,\"result\":[[[\"mining.set_difficulty\",\"a\"],[\"mining.notify\",\"b\"]],\"f000000f\",4],\"error\":null}\n";

struct connected {
    stratum_peer peer;
    test_ctx t;
    connected()
    {
        EXPECT_TRUE(t.connect(peer));
        t.ctx.next_difficulty = 7;
    }
    stratum_ctx *ctx() { return &t.ctx; }
};

TEST(StratumSubscribe, Replies)
{
    struct {
        const char *name;
        std::vector<std::string> replies;  // sent before the client asks
        bool ok;
        std::vector<std::string> requests;
        const char *log;                   // expected in the log, or null
        const char *sid;                   // expected session id after
        size_t xn2_size;
    } cases[] = {
        {"pairs", {GOOD_RESULT}, true, {SUBSCRIBE_PLAIN}, nullptr, "b", 4},
        {"single pair gives no session id",
         {"{\"id\":1,\"result\":[[\"mining.notify\",\"b\"],\"f000000f\",4],\"error\":null}\n"},
         true, {SUBSCRIBE_PLAIN}, nullptr, nullptr, 4},
        {"pair with a non-string name is passed over",
         {"{\"id\":1,\"result\":[[[1,\"x\"],[\"MINING.NOTIFY\",\"c\"]],\"f000000f\",100]}\n"},
         true, {SUBSCRIBE_PLAIN}, nullptr, "c", 100},
        {"size 101 then good", {"{\"id\":1,\"result\":[[],\"f000000f\",101],\"error\":null}\n", GOOD_RESULT},
         true, {SUBSCRIBE_PLAIN, SUBSCRIBE_RETRY}, "Invalid value of extranonce2_size", "b", 4},
        {"size -1 twice", {"{\"id\":1,\"result\":[[],\"f000000f\",-1]}\n", "{\"id\":1,\"result\":[[],\"f000000f\",-1]}\n"},
         false, {SUBSCRIBE_PLAIN, SUBSCRIBE_RETRY}, "Invalid value of extranonce2_size", nullptr, 0},
        {"size 0", {"{\"id\":1,\"result\":[[],\"f000000f\",0]}\n", "{\"id\":1,\"result\":[[],\"f000000f\",\"4\"]}\n"},
         false, {SUBSCRIBE_PLAIN, SUBSCRIBE_RETRY}, "Failed to get extranonce2_size", nullptr, 0},
        {"size beyond 32 bits", {"{\"id\":1,\"result\":[[],\"f000000f\",4294967300]}\n", GOOD_RESULT},
         true, {SUBSCRIBE_PLAIN, SUBSCRIBE_RETRY}, "Invalid value of extranonce2_size", "b", 4},
        {"no extranonce1", {"{\"id\":1,\"result\":[[],null,4]}\n", GOOD_RESULT},
         true, {SUBSCRIBE_PLAIN, SUBSCRIBE_RETRY}, "Failed to get extranonce1", "b", 4},
        {"error then good", {"{\"id\":1,\"result\":null,\"error\":[20,\"busy\"]}\n", GOOD_RESULT},
         true, {SUBSCRIBE_PLAIN, SUBSCRIBE_RETRY}, nullptr, "b", 4},
        {"error twice is logged on the retry",
         {"{\"id\":1,\"result\":null,\"error\":[20,\"busy\"]}\n", "{\"id\":1,\"error\":null}\n"},
         false, {SUBSCRIBE_PLAIN, SUBSCRIBE_RETRY}, "JSON-RPC call failed: null", nullptr, 0},
        {"not JSON", {"hello\n", GOOD_RESULT}, true, {SUBSCRIBE_PLAIN, SUBSCRIBE_RETRY},
         "JSON decode failed(", "b", 4},
        {"no reply at all is not retried", {}, false, {SUBSCRIBE_PLAIN}, "stratum_recv_line failed", nullptr, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        connected s;
        for (auto &r : c.replies)
            s.peer.send(r);
        if (c.replies.empty())
            s.peer.close_conn();
        stderr_capture err;
        EXPECT_EQ(stratum_subscribe(s.ctx()), c.ok);
        if (!c.replies.empty())
            for (auto &req : c.requests) {
                EXPECT_EQ(s.peer.read_line(), req);
            }
        if (c.log) {
            EXPECT_TRUE(err.has(c.log)) << err.text();
        }
        if (c.ok) {
            EXPECT_STREQ(s.ctx()->session_id, c.sid);
            EXPECT_EQ(s.ctx()->extranonce2_size, c.xn2_size);
            ASSERT_EQ(s.ctx()->extranonce1_size, 4u);
            EXPECT_EQ(to_hex(s.ctx()->extranonce1, 4), "f000000f");
            EXPECT_EQ(s.ctx()->next_difficulty, 1.0);
        } else {
            EXPECT_EQ(s.ctx()->next_difficulty, 7.0);
        }
    }
}

TEST(StratumSubscribe, SessionIdIsOfferedEscapedAndReplaced)
{
    connected s;
    s.ctx()->session_id = strdup("se\"ss\\ion");
    s.peer.send("{\"id\":1,\"result\":[[],\"abc\",4]}\n");
    stderr_capture err;
    EXPECT_TRUE(stratum_subscribe(s.ctx()));
    EXPECT_EQ(s.peer.read_line(),
              "{\"id\": 1, \"method\": \"mining.subscribe\", \"params\": [\"orehound/2.5.1\", \"se\\\"ss\\\\ion\"]}\n");
    // Success without a session id clears the stored one.
    EXPECT_EQ(s.ctx()->session_id, nullptr);
    // An odd-length extranonce1 is logged by the decoder, not refused.
    EXPECT_TRUE(err.has("hex2bin str truncated"));
    EXPECT_EQ(s.ctx()->extranonce1_size, 1u);
    EXPECT_EQ(s.ctx()->extranonce1[0], 0);
}

TEST(StratumAuthorize, Verdicts)
{
    struct {
        const char *reply;
        bool ok;
    } cases[] = {
        {"{\"id\":2,\"result\":true,\"error\":null}\n", true},
        {"{\"id\":2,\"result\":null,\"error\":null}\n", true},
        {"{\"id\":2,\"result\":null}\n", true},
        {"{\"id\":2,\"result\":false,\"error\":null}\n", false},
        {"{\"id\":2,\"result\":true,\"error\":[24,\"unauthorized worker\",null]}\n", false},
        {"{\"id\":2,\"error\":null}\n", false},
        // A method the client does not know is taken as the reply.
        {"{\"id\":null,\"method\":\"mining.set_extranonce\",\"params\":[]}\n{\"id\":2,\"result\":true}\n", false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.reply);
        connected s;
        s.peer.send(c.reply);
        stderr_capture err;
        EXPECT_EQ(stratum_authorize(s.ctx(), "user", "pass"), c.ok);
        EXPECT_EQ(err.has("Stratum authentication failed"), !c.ok) << err.text();
        EXPECT_EQ(s.peer.read_line(),
                  "{\"id\": 2, \"method\": \"mining.authorize\", \"params\": [\"user\", \"pass\"]}\n");
    }
}

TEST(StratumAuthorize, MethodsBeforeTheReplyAreHandled)
{
    connected s;
    s.ctx()->extranonce2_size = 4;
    s.peer.send("{\"id\":null,\"method\":\"mining.set_difficulty\",\"params\":[16]}\n"
                "{\"id\":null,\"method\":\"mining.notify\",\"params\":[\"1f\","
                "\"" + std::string(64, '0') + "\",\"01\",\"02\",[],\"20000000\",\"207fffff\",\"504e86ed\",true]}\n"
                "{\"id\":2,\"result\":true,\"error\":null}\n");
    EXPECT_TRUE(stratum_authorize(s.ctx(), "user", "pass"));
    EXPECT_STREQ(s.ctx()->job.job_id, "1f");
    EXPECT_EQ(s.ctx()->job.difficulty, 16.0);
}

TEST(StratumAuthorize, CredentialsCannotChangeTheMessageAndPasswordIsMasked)
{
    connected s;
    s.peer.send("{\"id\":2,\"result\":true}\n");
    opt_protocol = true;
    stderr_capture err;
    EXPECT_TRUE(stratum_authorize(s.ctx(), "u\", \"x", "pa\"ss\nword"));
    opt_protocol = false;
    std::string line = s.peer.read_line();
    json_error_t jerr;
    json_t *req = json_loads(line.c_str(), 0, &jerr);
    ASSERT_NE(req, nullptr) << line;
    json_t *params = json_object_get(req, "params");
    ASSERT_EQ(json_array_size(params), 2u);
    EXPECT_STREQ(json_string_value(json_array_get(params, 0)), "u\", \"x");
    EXPECT_STREQ(json_string_value(json_array_get(params, 1)), "pa\"ss\nword");
    json_decref(req);
    EXPECT_TRUE(err.has("mining.authorize")) << err.text();
    EXPECT_FALSE(err.has("pa\\\"ss")) << err.text();
    EXPECT_FALSE(err.has("word")) << err.text();
}

std::string notify(const std::string &id, const std::string &prev, const std::string &coinb1,
                   const std::string &coinb2, const std::string &branch, const std::string &version,
                   const std::string &rest = ",\"207fffff\",\"504e86ed\",false")
{
    return "{\"id\":null,\"method\":\"mining.notify\",\"params\":[\"" + id + "\",\"" + prev + "\",\"" +
           coinb1 + "\",\"" + coinb2 + "\"," + branch + ",\"" + version + "\"" + rest + "]}";
}

const std::string PREV = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string HASH = std::string(64, 'a');

TEST(StratumMethods, NotifyChecks)
{
    struct {
        std::string line;
        bool handled;
        const char *log;
    } cases[] = {
        {notify("j1", PREV, "0102", "0304", "[]", "20000000"), true, nullptr},
        {notify("j1", PREV, "0102", "0304", "[\"" + HASH + "\",\"" + HASH + "\"]", "20000000"), true, nullptr},
        {notify("j1", PREV.substr(1), "0102", "0304", "[]", "20000000"), false,
         "Stratum notify: invalid parameters: prevhash does not decode, job j1 refused"},
        {notify("j1", PREV + "00", "0102", "0304", "[]", "20000000"), false, "prevhash does not decode"},
        {notify("j1", PREV, "0102", "0304", "[]", "2000000"), false, "version does not decode"},
        {notify("j1", PREV, "0102", "0304", "[]", "20000000", ",\"207fffff\",5"), false,
         "Stratum notify: invalid parameters"},
        {notify("j1", PREV, "0102", "0304", "[\"" + HASH.substr(2) + "\"]", "20000000"), false,
         "Stratum notify: invalid Merkle branch"},
        {notify("j1", PREV, "0102", "0304", "[\"" + HASH + "\",7]", "20000000"), false,
         "Stratum notify: invalid Merkle branch"},
        {notify("j1", PREV, "0102", "0304", "{}", "20000000"), false, nullptr},
        {"{\"method\":\"mining.notify\"}", false, nullptr},
        {"{\"method\":\"mining.notify\",\"params\":{\"a\":1}}", false, nullptr},
        // Text that does not decode: the job is refused, named in the log.
        {notify("j\\u001b[2J\\u0085", PREV, "01zz", "03", "[]", "20000000"), false,
         "Stratum notify: invalid parameters: coinb1 does not decode, job j?[2J? refused"},
        {notify("j1", PREV, "01", "030", "[]", "20000000"), false, "coinb2 does not decode, job j1 refused"},
        {notify("j1", PREV, "010", "03", "[]", "20000000"), false, "coinb1 does not decode"},
        {notify("j1", "zz" + PREV.substr(2), "01", "03", "[]", "20000000"), false, "prevhash does not decode"},
        {notify("j1", PREV, "01", "03", "[]", "2000000x"), false, "version does not decode"},
        {notify("j1", PREV, "01", "03", "[]", "20000000", ",\"207fff-f\",\"504e86ed\",false"), false,
         "nbits does not decode"},
        {notify("j1", PREV, "01", "03", "[]", "20000000", ",\"207fffff\",\" 04e86ed\",false"), false,
         "ntime does not decode"},
        {notify("j1", PREV, "01", "03", "[\"" + HASH.substr(1) + "g\"]", "20000000"), false,
         "Stratum notify: invalid Merkle branch: it does not decode, job j1 refused"},
        {notify("j1", PREV, "", "", "[]", "20000000"), true, nullptr},
        {notify("j1", PREV.substr(0, 62) + "Ff", "AaBb", "cCdD", "[\"" + HASH.substr(2) + "Fe\"]", "2000000A"),
         true, nullptr},
        {"{\"id\":1,\"method\":\"mining.unknown\",\"params\":[]}", false, nullptr},
        {"{\"id\":1,\"result\":true}", false, nullptr},
        {"{\"id\":1,\"method\":3}", false, nullptr},
        {"not json", false, "JSON decode failed("},
        {"[1,2]", false, nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.line);
        test_ctx t;
        t.ctx.extranonce2_size = 4;
        stderr_capture err;
        EXPECT_EQ(stratum_handle_method(&t.ctx, c.line.c_str()), c.handled);
        if (c.log) {
            EXPECT_TRUE(err.has(c.log)) << err.text();
        } else if (!c.handled) {
            EXPECT_EQ(err.text(), "");
        }
        EXPECT_EQ(t.ctx.job.job_id != nullptr, c.handled);
    }
}

TEST(StratumMethods, NotifyBuildsTheJob)
{
    test_ctx t;
    stratum_ctx *sctx = &t.ctx;
    sctx->extranonce1 = static_cast<unsigned char *>(malloc(2));
    sctx->extranonce1[0] = 0xe1;
    sctx->extranonce1[1] = 0xe2;
    sctx->extranonce1_size = 2;
    sctx->extranonce2_size = 3;
    sctx->next_difficulty = 2.5;
    ASSERT_TRUE(stratum_handle_method(sctx, "{\"method\":\"MINING.NOTIFY\",\"params\":[\"J\",\"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\",\"aabbcc\",\"ddee\",[\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"],\"20000001\",\"1d00ffff\",\"504e86ed\",true]}"));
    stratum_job &job = sctx->job;
    EXPECT_STREQ(job.job_id, "J");
    EXPECT_EQ(to_hex(job.coinbase, job.coinbase_size), "aabbcce1e2000000ddee");
    EXPECT_EQ(job.extranonce2, job.coinbase + 5);
    EXPECT_EQ(to_hex(job.prev_hash, 32), PREV);
    ASSERT_EQ(job.merkle_count, 1);
    EXPECT_EQ(to_hex(job.merkle_branch[0], 32), HASH);
    EXPECT_EQ(to_hex(job.version, 4), "20000001");
    EXPECT_EQ(to_hex(job.nbits, 4), "1d00ffff");
    EXPECT_EQ(to_hex(job.ntime, 4), "504e86ed");
    EXPECT_TRUE(job.clean_jobs);
    EXPECT_EQ(job.difficulty, 2.5);

    // The same job again keeps the extranonce2 counter; another id zeroes it.
    job.extranonce2[0] = 9;
    ASSERT_TRUE(stratum_handle_method(sctx, notify("J", PREV, "aabbcc", "ddee", "[]", "20000001").c_str()));
    EXPECT_EQ(to_hex(job.coinbase, job.coinbase_size), "aabbcce1e2090000ddee");
    EXPECT_FALSE(job.clean_jobs);
    EXPECT_EQ(job.merkle_count, 0);
    ASSERT_TRUE(stratum_handle_method(sctx, notify("K", PREV, "aabbcc", "ddee", "[]", "20000001").c_str()));
    EXPECT_EQ(to_hex(job.coinbase, job.coinbase_size), "aabbcce1e2000000ddee");

    // A rejected notification leaves the job as it was.
    stderr_capture err;
    EXPECT_FALSE(stratum_handle_method(sctx, notify("L", PREV, "ff", "ff", "[]", "2000").c_str()));
    EXPECT_STREQ(job.job_id, "K");
}

TEST(StratumMethods, SetDifficultyTakesEffectWithTheNextJob)
{
    test_ctx t;
    stratum_ctx *sctx = &t.ctx;
    sctx->extranonce2_size = 4;
    sctx->next_difficulty = 1.0;
    ASSERT_TRUE(stratum_handle_method(sctx, notify("a", PREV, "00", "00", "[]", "20000000").c_str()));
    // Only a positive finite number is taken; anything else is ignored
    // with a warning and the difficulty stays (an easiest target would
    // send every hash to the pool).
    struct {
        const char *params;
        double next;
        const char *warning;  // null when taken
    } cases[] = {
        {"[0.5]", 0.5, nullptr},
        {"[0]", 0.5, "Ignoring Stratum difficulty 0, keeping 0.5"},
        {"[0.0]", 0.5, "Ignoring Stratum difficulty 0.0, keeping 0.5"},
        {"[-2]", 0.5, "Ignoring Stratum difficulty -2, keeping 0.5"},
        {"[-1e-300]", 0.5, "Ignoring Stratum difficulty -1e-300, keeping 0.5"},
        {"[\"8\"]", 0.5, "Ignoring Stratum difficulty \"8\", keeping 0.5"},
        {"[\"\\u001b[2J\"]", 0.5, "Ignoring Stratum difficulty \"\\u001B[2J\", keeping 0.5"},
        {"[null]", 0.5, "Ignoring Stratum difficulty null, keeping 0.5"},
        {"[true]", 0.5, "Ignoring Stratum difficulty true, keeping 0.5"},
        {"[[16]]", 0.5, "Ignoring Stratum difficulty [16], keeping 0.5"},
        {"[]", 0.5, "Ignoring Stratum difficulty (none), keeping 0.5"},
        {"[1e308]", 1e308, nullptr},
        {"[1024]", 1024.0, nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.params);
        std::string line = std::string("{\"id\":null,\"method\":\"mining.set_difficulty\",\"params\":") + c.params + "}";
        stderr_capture err;
        // Taken or not, the line was the server's method, never a reply.
        EXPECT_TRUE(stratum_handle_method(sctx, line.c_str()));
        EXPECT_EQ(sctx->next_difficulty, c.next);
        EXPECT_EQ(sctx->job.difficulty, 1.0);
        if (c.warning) {
            EXPECT_TRUE(err.has(c.warning)) << err.text();
        } else {
            EXPECT_EQ(err.text(), "");
        }
    }
    ASSERT_TRUE(stratum_handle_method(sctx, notify("b", PREV, "00", "00", "[]", "20000000").c_str()));
    EXPECT_EQ(sctx->job.difficulty, 1024.0);
}

// A pool that sends a nonsense difficulty before its verdict on the
// authorization still authorizes the client, at the old difficulty.
TEST(StratumAuthorize, NonsenseDifficultyBeforeTheVerdict)
{
    connected s;
    s.ctx()->extranonce2_size = 4;
    s.peer.send("{\"id\":null,\"method\":\"mining.set_difficulty\",\"params\":[-1]}\n"
                "{\"id\":null,\"method\":\"mining.notify\",\"params\":[\"1f\","
                "\"" + std::string(64, '0') + "\",\"01\",\"02\",[],\"20000000\",\"207fffff\",\"504e86ed\",true]}\n"
                "{\"id\":2,\"result\":true,\"error\":null}\n");
    stderr_capture err;
    EXPECT_TRUE(stratum_authorize(s.ctx(), "user", "pass"));
    EXPECT_EQ(s.ctx()->job.difficulty, 7.0);
    EXPECT_TRUE(err.has("Ignoring Stratum difficulty -1, keeping 7")) << err.text();
}

TEST(StratumMethods, Reconnect)
{
    struct {
        const char *params;
        bool redirect;
        bool handled;
        const char *url;  // afterwards
        const char *log;
    } cases[] = {
        {"[\"pool.example\", 3334]", true, true, "stratum+tcps://pool.example:3334",
         "Server requested reconnection to stratum+tcps://pool.example:3334"},
        {"[\"pool.example\", \"3334\", 10]", true, true, "stratum+tcps://pool.example:3334", nullptr},
        {"[\"pool.example\", \"3334xyz\"]", true, true, "stratum+tcps://pool.example:3334", nullptr},
        {"[\"pool.example\", 0]", true, false, nullptr, nullptr},
        {"[\"pool.example\", \"0\"]", true, false, nullptr, nullptr},
        {"[\"pool.example\", \"x\"]", true, false, nullptr, nullptr},
        {"[\"pool.example\"]", true, false, nullptr, nullptr},
        {"[null, 3334]", true, false, nullptr, nullptr},
        {"[\"pool.example\", 3334]", false, true, nullptr,
         "Ignoring request to reconnect to stratum+tcps://pool.example:3334"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.params);
        stratum_peer peer;
        test_ctx t;
        std::string start = peer.url("stratum+tcps://");
        t.ctx.url = strdup(start.c_str());
        // A plain connection stands in: only its closing matters here.
        ASSERT_TRUE(stratum_connect(&t.ctx, peer.url().c_str()));
        free(t.ctx.url);
        t.ctx.url = strdup(start.c_str());
        peer.accept_conn();
        peer.send("pending");
        ASSERT_TRUE(stratum_socket_full(&t.ctx, 10));
        opt_redirect = c.redirect;
        stderr_capture err;
        std::string line = std::string("{\"id\":5,\"method\":\"client.reconnect\",\"params\":") + c.params + "}";
        EXPECT_EQ(stratum_handle_method(&t.ctx, line.c_str()), c.handled);
        opt_redirect = true;
        bool moved = c.url != nullptr;
        EXPECT_STREQ(t.ctx.url, moved ? c.url : start.c_str());
        EXPECT_EQ(t.ctx.curl_handle == nullptr, moved);
        if (moved) {
            EXPECT_STREQ(t.ctx.recv_buf, "");
        }
        if (c.log) {
            EXPECT_TRUE(err.has(c.log)) << err.text();
        }
        // No reply is ever sent.
        EXPECT_TRUE(peer.quiet(50));
    }
}

TEST(StratumMethods, GetVersionAndShowMessage)
{
    connected s;
    stderr_capture err;
    EXPECT_TRUE(stratum_handle_method(s.ctx(), "{\"id\":7,\"method\":\"client.get_version\",\"params\":[]}"));
    EXPECT_FALSE(stratum_handle_method(s.ctx(), "{\"method\":\"client.get_version\",\"params\":[]}"));
    EXPECT_FALSE(stratum_handle_method(s.ctx(), "{\"id\":null,\"method\":\"client.get_version\"}"));
    EXPECT_TRUE(stratum_handle_method(s.ctx(), "{\"id\":\"m\\\"1\",\"method\":\"client.show_message\",\"params\":[\"hi there\"]}"));
    EXPECT_TRUE(stratum_handle_method(s.ctx(), "{\"id\":null,\"method\":\"client.show_message\",\"params\":[\"second\\nforged line\"]}"));
    EXPECT_TRUE(stratum_handle_method(s.ctx(), "{\"method\":\"Client.Show_Message\",\"params\":[{\"a\":1}]}"));

    struct {
        json_t *id;
        json_t *result;
    } expect[] = {{json_integer(7), json_string("orehound/2.5.1")}, {json_string("m\"1"), json_true()}};
    for (auto &e : expect) {
        std::string line = s.peer.read_line();
        json_error_t jerr;
        json_t *reply = json_loads(line.c_str(), 0, &jerr);
        ASSERT_NE(reply, nullptr) << line;
        EXPECT_EQ(json_object_size(reply), 3u);
        EXPECT_TRUE(json_equal(json_object_get(reply, "id"), e.id)) << line;
        EXPECT_TRUE(json_is_null(json_object_get(reply, "error"))) << line;
        EXPECT_TRUE(json_equal(json_object_get(reply, "result"), e.result)) << line;
        json_decref(reply);
        json_decref(e.id);
        json_decref(e.result);
    }
    EXPECT_TRUE(s.peer.quiet(50));
    EXPECT_TRUE(err.has("MESSAGE FROM SERVER: hi there\n"));
    EXPECT_TRUE(err.has("MESSAGE FROM SERVER: second?forged line\n")) << err.text();
    EXPECT_TRUE(err.has("MESSAGE FROM SERVER: {\"a\":1}\n")) << err.text();
}

TEST(StratumEscape, OrdinaryTextIsUnchanged)
{
    struct {
        const char *in, *out;
    } cases[] = {
        {"worker.1", "worker.1"}, {"", ""}, {"caf\xc3\xa9 x/y", "caf\xc3\xa9 x/y"},
        {"a\"b", "a\\\"b"}, {"a\\b", "a\\\\b"}, {"\n\t\x01", "\\u000a\\u0009\\u0001"},
    };
    for (auto &c : cases) {
        char *s = json_escape(c.in);
        EXPECT_STREQ(s, c.out);
        free(s);
    }
}

}  // namespace
