// Stratum session messages: subscription, authorization and the server
// methods, spoken with a real TCP peer on 127.0.0.1.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jansson.h>

#include "net/stratum_stream.h"
#include "notify_cases.h"
#include "source/stratum_session.h"
#include "source_fixtures.h"
#include "support.h"
#include "util/json.h"

namespace {

// The job's next work installed into cur as the miners' board does it:
// gen bumped; with a job of another session, none and cur.time 0 (the
// miners idle). True when there was work.
bool next_into(source::StratumSession &session, source::CurrentWork &cur)
{
    source::JobWork next = session.next_work(hash::Algo::sha256d);
    if (next.kind == source::JobWork::Kind::unfit)
        cur.time = 0;
    if (next.kind != source::JobWork::Kind::work)
        return false;
    cur.work = std::move(next.work);
    cur.gen++;
    return true;
}

using source::MethodResult;
using source::StratumSession;

// Feeds server lines to a StratumSession and compares its return values, its State, the log and
// the bytes reaching the peer with what is expected. Client and peer share one thread, so the
// tests of subscribe and authorize queue the server's lines on the socket before the call that
// reads them; the job and work tests hand lines straight to subscribe_reply and handle_method.
// Order matters within a test: a subscription fixes extranonce1 and the width of extranonce2, a
// difficulty waits for the next notification, that notification builds the job, and next_work then
// takes work from it.
const char SUBSCRIBE_PLAIN[] = "{\"id\": 1, \"method\": \"mining.subscribe\", \"params\": [\"orehound/2.5.1\"]}\n";
// The second attempt carries empty params: it drops the client name that the first one sends.
const char SUBSCRIBE_RETRY[] = "{\"id\": 1, \"method\": \"mining.subscribe\", \"params\": []}\n";
// The session id comes from the "mining.notify" pair, so this reply gives "b" and not "a", with
// extranonce1 f000000f and a 4-byte extranonce2.
const char GOOD_RESULT[] =
    "{\"id\":1,\"result\":[[[\"mining.set_difficulty\",\"a\"],[\"mining.notify\",\"b\"]],\"f000000f\",4],\"error\":null}\n";

std::string hex_of(const std::vector<unsigned char> &v) { return to_hex(v.data(), v.size()); }
// Overload for the fixed-size fields of a job, so that they compare as hex text just like the
// vectors.
template <size_t N>
std::string hex_of(const std::array<unsigned char, N> &v) { return to_hex(v.data(), N); }

// A session over a stream, connected to a peer when asked.
struct Session {
    explicit Session(bool redirect = true)
        : session(stream, {.redirect = redirect ? StratumSession::Redirect::follow : StratumSession::Redirect::ignore,
                           .stop = nullptr,
                           .pool = 0})
    {
    }
    bool connect(StratumPeer &peer) { return stream.connect(peer.url()) && peer.accept_conn(); }
    // The session values a subscription would give: extranonce1 and extranonce2_size.
    void ids(const std::string &xn1, int xn2_size)
    {
        ASSERT_TRUE(session.subscribe_reply(
            "{\"id\":1,\"result\":[[],\"" + xn1 + "\"," + std::to_string(xn2_size) + "]}", StratumSession::RpcErrors::logged));
    }
    void difficulty(const std::string &d)
    {
        ASSERT_EQ(session.handle_method("{\"id\":null,\"method\":\"mining.set_difficulty\",\"params\":[" + d + "]}"), MethodResult::handled);
    }
    StratumSession::State state() const { return session.state(); }

    // Must stay declared before session, which is constructed from it: members are built in
    // declaration order and destroyed in reverse, so the stream outlives its user.
    net::StratumStream stream{net::ConnectionSettings{}};
    StratumSession session;
};

// Starts from difficulty 7, a value that differs from the 1 a successful subscription sets, so a
// test can tell a reset from a difficulty left alone.
struct Connected : Session {
    Connected()
    {
        // EXPECT and not ASSERT, because the fatal form contains a return statement that a
        // constructor does not allow.
        EXPECT_TRUE(connect(peer));
        difficulty("7");
    }
    StratumPeer peer;
};

// Sizes 1 to 100 are accepted: 100 passes here, while 0, -1 and 101 lead to the second request.
// 4294967300 is 2^32 + 4, so a check made after cutting it to 32 bits would see 4 and wrongly
// pass. The method name in a pair matches in any letter case. A bad reply earns one retry, but a
// lost connection earns none.
TEST(StratumSubscribe, Replies)
{
    struct {
        const char *name;
        std::vector<std::string> replies;  // sent before the client asks
        bool ok;
        // Lines the peer must have received, in order. Two entries mean that the first reply was
        // refused and the client asked again.
        std::vector<std::string> requests;
        const char *log;                   // expected in the log, or null
        // Null means the session must hold no id. Like xn2_size, it is compared only in cases that
        // succeed.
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
        Connected s;
        // Queued before subscribe runs, since nothing else could answer while it waits in this
        // thread. In a two-reply case the second line stays in the socket until the retry reads
        // it.
        for (auto &r : c.replies)
            s.peer.send(r);
        // With nothing to send, closing the peer makes the client's read fail instead of leaving
        // it to wait for an answer.
        if (c.replies.empty())
            s.peer.close_conn();
        LiveLog err;
        EXPECT_EQ(s.session.subscribe(), c.ok);
        // Skipped when the peer was closed above, as there is no connection left to read the
        // request from.
        if (!c.replies.empty()) {
            for (auto &req : c.requests) {
                EXPECT_EQ(s.peer.read_line(), req);
            }
        }
        if (c.log) {
            EXPECT_TRUE(err.has(c.log)) << err.text();
        }
        StratumSession::State st = s.state();
        if (c.ok) {
            EXPECT_EQ(st.session_id.has_value(), c.sid != nullptr);
            if (c.sid) {
                EXPECT_EQ(*st.session_id, c.sid);
            }
            EXPECT_EQ(st.ids.extranonce2_size, c.xn2_size);
            EXPECT_EQ(hex_of(st.ids.extranonce1), "f000000f");
            // Success puts the next difficulty back to 1, dropping the 7 set by Connected; the
            // failed cases below must still show 7.
            EXPECT_EQ(st.next_difficulty, 1.0);
        } else {
            EXPECT_EQ(st.next_difficulty, 7.0);
        }
    }
}

TEST(StratumSubscribe, SessionIdIsOfferedEscapedAndReplaced)
{
    // The id is se"ss\ion once decoded. It has to be escaped again when it is offered as the
    // second parameter, or the quote would end the string early.
    Connected s;
    s.peer.send("{\"id\":1,\"result\":[[[\"mining.notify\",\"se\\\"ss\\\\ion\"]],\"ab\",4]}\n");
    ASSERT_TRUE(s.session.subscribe());
    // Takes the first request off the socket, so that the read below returns the second one.
    s.peer.read_line();
    s.peer.send("{\"id\":1,\"result\":[[],\"abc\",4]}\n");
    LiveLog err;
    EXPECT_TRUE(s.session.subscribe());
    EXPECT_EQ(s.peer.read_line(),
              "{\"id\": 1, \"method\": \"mining.subscribe\", \"params\": [\"orehound/2.5.1\", \"se\\\"ss\\\\ion\"]}\n");
    StratumSession::State st = s.state();
    // Success without a session id clears the stored one.
    EXPECT_FALSE(st.session_id.has_value());
    // An odd-length extranonce1 is logged by the decoder, not refused.
    EXPECT_TRUE(err.has("hex2bin str truncated")) << err.text();
    // "abc" has three digits and gives a single byte, which is 0 and not 0xab: the truncated text
    // contributes no partial value.
    ASSERT_EQ(st.ids.extranonce1.size(), 1u);
    EXPECT_EQ(st.ids.extranonce1[0], 0);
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
        // Only the reply with the authorization's id is its verdict: not
        // the answer to the difficulty suggestion, nor a request of the
        // pool the client does not know, nor a reply to no request.
        {"{\"id\":5,\"result\":null,\"error\":[20,\"Not supported.\",null]}\n"
         "{\"id\":null,\"method\":\"mining.unknown\",\"params\":[]}\n"
         "{\"id\":null,\"result\":false}\n{\"id\":\"2\",\"result\":false}\n{\"id\":2,\"result\":true}\n", true},
        {"{\"id\":5,\"result\":true}\n{\"id\":2,\"result\":false}\n", false},
        // A call of the server is no verdict, even one that cannot be
        // used: a method the client does not know, a malformed job.
        {"{\"id\":null,\"method\":\"mining.set_extranonce\",\"params\":[]}\n{\"id\":2,\"result\":true}\n", true},
        {"{\"id\":null,\"method\":\"mining.notify\",\"params\":[\"j\"]}\n{\"id\":2,\"result\":true}\n", true},
        {"{\"id\":null,\"method\":\"mining.notify\",\"params\":[\"j\"]}\n{\"id\":2,\"result\":false}\n", false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.reply);
        Connected s;
        s.peer.send(c.reply);
        LiveLog err;
        EXPECT_EQ(s.session.authorize("user", "pass"), c.ok);
        EXPECT_EQ(err.has("Stratum authentication failed"), !c.ok) << err.text();
        EXPECT_EQ(s.peer.read_line(),
                  "{\"id\": 2, \"method\": \"mining.authorize\", \"params\": [\"user\", \"pass\"]}\n");
    }
}

// authorize passes the server methods it meets to their handlers and goes on reading until the
// reply arrives, so a job sent ahead of the verdict is already in place when it returns.
TEST(StratumAuthorize, MethodsBeforeTheReplyAreHandled)
{
    struct {
        const char *difficulty;
        double job_difficulty;
        const char *log;
    } cases[] = {
        {"16", 16.0, nullptr},
        // A pool that sends a nonsense difficulty before its verdict still
        // authorizes the client, at the old difficulty.
        {"-1", 7.0, "Ignoring Stratum difficulty -1, keeping 7"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.difficulty);
        Connected s;
        s.ids("", 4);
        // Set again after ids, since a successful subscription returns the next difficulty to 1
        // and the second case needs 7 as the value to keep.
        s.difficulty("7");
        // The difficulty comes before the notification on purpose: a job takes the difficulty in
        // force when it is built, so 16 gives a job at 16.0, and the ignored -1 gives one at 7.0.
        s.peer.send(std::string("{\"id\":null,\"method\":\"mining.set_difficulty\",\"params\":[") + c.difficulty +
                    "]}\n"
                    "{\"id\":null,\"method\":\"mining.notify\",\"params\":[\"1f\","
                    "\"" + std::string(64, '0') + "\",\"01\",\"02\",[],\"20000000\",\"207fffff\",\"504e86ed\",true]}\n"
                    "{\"id\":2,\"result\":true,\"error\":null}\n");
        LiveLog err;
        EXPECT_TRUE(s.session.authorize("user", "pass"));
        StratumSession::State st = s.state();
        // Fatal, because the lines below dereference the optional.
        ASSERT_TRUE(st.job);
        EXPECT_EQ(st.job->job_id, "1f");
        EXPECT_EQ(st.job->difficulty, c.job_difficulty);
        if (c.log) {
            EXPECT_TRUE(err.has(c.log)) << err.text();
        }
    }
}

// After the verdict a pool is of use only once it has sent a job: one that
// came before the verdict counts, a malformed one does not, and lines that
// are not methods are handed on.
TEST(StratumAuthorize, AJobMustFollow)
{
    const std::string job = "{\"id\":null,\"method\":\"mining.notify\",\"params\":[\"1f\",\"" +
                            std::string(64, '0') + "\",\"01\",\"02\",[],\"20000000\",\"207fffff\",\"504e86ed\",true]}\n";
    const std::string bad_job = "{\"id\":null,\"method\":\"mining.notify\",\"params\":[\"1f\"]}\n";
    const std::string reply = "{\"id\":4,\"result\":true}\n";
    struct {
        const char *name;
        std::string before, after;  // around the verdict
        bool ok;
        int handed_on;
    } cases[] = {
        {"job with the verdict", "", job, true, 0},
        {"job before the verdict", job, "", true, 0},
        {"reply, then a job", "", reply + job, true, 1},
        {"no job", "", reply, false, 1},
        {"malformed job only", bad_job, bad_job, false, 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        Connected s;
        s.ids("", 4);
        const unsigned seen = s.state().notify_count;
        s.peer.send(c.before + "{\"id\":2,\"result\":true,\"error\":null}\n" + c.after);
        LiveLog err;
        ASSERT_TRUE(s.session.authorize("user", "pass"));
        int handed_on = 0;
        EXPECT_EQ(s.session.wait_job(seen, 1, [&](const std::string &) { handed_on++; }), c.ok);
        EXPECT_EQ(handed_on, c.handed_on);
        EXPECT_EQ(err.has("No Stratum job within 1 seconds of the authorization"), !c.ok) << err.text();
    }
}

// Pasted in unescaped, the user name u", "x would close its string and add a parameter. Both
// values must come back whole from exactly two parameters.
TEST(StratumAuthorize, CredentialsCannotChangeTheMessageAndPasswordIsMasked)
{
    Connected s;
    s.peer.send("{\"id\":2,\"result\":true}\n");
    std::string log;
    {
        LogFlags flags(false, true);
        LiveLog err;
        EXPECT_TRUE(s.session.authorize("u\", \"x", "pa\"ss\nword"));
        // Copied out because the capture and the log flags end with this block, while the checks
        // come after it.
        log = err.text();
    }
    std::string line = s.peer.read_line();
    // Parsing instead of comparing text lets any valid escaping pass; what counts is the decoded
    // value.
    util::JsonPtr req = util::json_parse(line);
    ASSERT_NE(req, nullptr) << line;
    // Jansson returns a borrowed reference here, valid only as long as req owns the parsed object.
    json_t *params = json_object_get(req.get(), "params");
    ASSERT_EQ(json_array_size(params), 2u);
    EXPECT_STREQ(json_string_value(json_array_get(params, 0)), "u\", \"x");
    EXPECT_STREQ(json_string_value(json_array_get(params, 1)), "pa\"ss\nword");
    // Proves that the request was logged at all; without this the two absence checks below would
    // also pass on an empty log.
    EXPECT_NE(log.find("mining.authorize"), std::string::npos) << log;
    EXPECT_EQ(log.find("pa\\\"ss"), std::string::npos) << log;
    EXPECT_EQ(log.find("word"), std::string::npos) << log;
}

// A "mining.notify" line of the params text.
std::string notify_line(const std::string &params)
{
    return "{\"id\":null,\"method\":\"mining.notify\",\"params\":" + params + "}";
}

std::string notify(const std::string &id, const std::string &prev, const std::string &coinb1,
                   const std::string &coinb2, const std::string &branch, const std::string &version,
                   const std::string &rest = ",\"207fffff\",\"504e86ed\",false")
{
    // branch is raw JSON such as "[]", and rest is raw text that brings its own leading comma. The
    // default rest ends in false, so these jobs do not ask for clean work.
    return notify_line(notify_cases::params(id, prev, coinb1, coinb2, branch, version, rest));
}

using notify_cases::HASH;
using notify_cases::PREV;

TEST(StratumMethods, NotifyChecks)
{
    struct Case {
        std::string line;
        MethodResult result;
        const char *log;
    };
    std::vector<Case> cases;
    for (const notify_cases::Case &c : notify_cases::checks())
        cases.push_back({notify_line(c.params), c.taken ? MethodResult::handled : MethodResult::refused, c.log});
    cases.insert(cases.end(), {
        {"{\"method\":\"mining.notify\"}", MethodResult::refused, nullptr},
        {"{\"method\":\"mining.notify\",\"params\":{\"a\":1}}", MethodResult::refused, nullptr},
        {"{\"id\":1,\"result\":true}", MethodResult::not_a_method, nullptr},
        {"{\"id\":1,\"method\":3}", MethodResult::not_a_method, nullptr},
        {"not json", MethodResult::not_a_method, "JSON decode failed("},
        {"[1,2]", MethodResult::not_a_method, nullptr},
    });
    for (auto &c : cases) {
        SCOPED_TRACE(c.line);
        Session s;
        s.ids("", 4);
        LiveLog err;
        const bool handled = c.result == MethodResult::handled;
        EXPECT_EQ(s.session.handle_method(c.line), c.result);
        if (c.log) {
            EXPECT_TRUE(err.has(c.log)) << err.text();
        } else if (!handled) {
            EXPECT_EQ(err.text(), "");
        }
        EXPECT_EQ(s.state().job.has_value(), handled);
    }
}

TEST(StratumMethods, NotifyBuildsTheJob)
{
    Session s;
    s.ids("e1e2", 3);
    s.difficulty("2.5");
    ASSERT_EQ(s.session.handle_method("{\"method\":\"MINING.NOTIFY\",\"params\":[\"J\",\"" + PREV +
                                        "\",\"aabbcc\",\"ddee\",[\"" + HASH +
                                        "\"],\"20000001\",\"1d00ffff\",\"504e86ed\",true]}"), MethodResult::handled);
    work::StratumJob job = *s.state().job;
    EXPECT_EQ(job.job_id, "J");
    EXPECT_EQ(hex_of(job.coinbase), "aabbcce1e2000000ddee");
    EXPECT_EQ(job.extranonce2_offset, 5u);
    EXPECT_EQ(hex_of(job.prev_hash), PREV);
    ASSERT_EQ(job.merkle_branch.size(), 1u);
    EXPECT_EQ(hex_of(job.merkle_branch[0]), HASH);
    EXPECT_EQ(hex_of(job.version), "20000001");
    EXPECT_EQ(hex_of(job.nbits), "1d00ffff");
    EXPECT_EQ(hex_of(job.ntime), "504e86ed");
    EXPECT_TRUE(job.clean_jobs);
    EXPECT_EQ(job.difficulty, 2.5);

    // The same job again keeps the extranonce2 counter; another id zeroes it.
    source::CurrentWork cur;
    ASSERT_TRUE(next_into(s.session, cur));
    ASSERT_EQ(s.session.handle_method(notify("J", PREV, "aabbcc", "ddee", "[]", "20000001")), MethodResult::handled);
    job = *s.state().job;
    EXPECT_EQ(hex_of(job.coinbase), "aabbcce1e2010000ddee");
    EXPECT_FALSE(job.clean_jobs);
    EXPECT_TRUE(job.merkle_branch.empty());
    ASSERT_EQ(s.session.handle_method(notify("K", PREV, "aabbcc", "ddee", "[]", "20000001")), MethodResult::handled);
    EXPECT_EQ(hex_of(s.state().job->coinbase), "aabbcce1e2000000ddee");

    // A rejected notification leaves the job as it was.
    LiveLog err;
    EXPECT_EQ(s.session.handle_method(notify("L", PREV, "ff", "ff", "[]", "2000")), MethodResult::refused);
    EXPECT_EQ(s.state().job->job_id, "K");
}

TEST(StratumMethods, SetDifficultyTakesEffectWithTheNextJob)
{
    Session s;
    s.ids("", 4);
    ASSERT_EQ(s.session.handle_method(notify("a", PREV, "00", "00", "[]", "20000000")), MethodResult::handled);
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
        LiveLog err;
        // Taken or not, the line was the server's method, never a reply.
        EXPECT_EQ(s.session.handle_method(line), MethodResult::handled);
        EXPECT_EQ(s.state().next_difficulty, c.next);
        EXPECT_EQ(s.state().job->difficulty, 1.0);
        if (c.warning) {
            EXPECT_TRUE(err.has(c.warning)) << err.text();
        } else {
            EXPECT_EQ(err.text(), "");
        }
    }
    ASSERT_EQ(s.session.handle_method(notify("b", PREV, "00", "00", "[]", "20000000")), MethodResult::handled);
    EXPECT_EQ(s.state().job->difficulty, 1024.0);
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
        StratumPeer peer;
        Session s(c.redirect);
        const std::string start = peer.url("stratum+tcps://");
        s.session.set_url(start);
        // A plain connection stands in: only its closing matters here.
        ASSERT_TRUE(s.connect(peer));
        peer.send("pending");
        ASSERT_TRUE(s.stream.wait_readable(10));
        LiveLog err;
        std::string line = std::string("{\"id\":5,\"method\":\"client.reconnect\",\"params\":") + c.params + "}";
        EXPECT_EQ(s.session.handle_method(line), c.handled ? MethodResult::handled : MethodResult::refused);
        const bool moved = c.url != nullptr;
        EXPECT_EQ(s.session.url(), moved ? c.url : start);
        EXPECT_EQ(s.session.redirects(), moved ? 1u : 0u);
        EXPECT_EQ(s.stream.connected(), !moved);
        if (c.log) {
            EXPECT_TRUE(err.has(c.log)) << err.text();
        }
        // No reply is ever sent.
        EXPECT_TRUE(peer.quiet(50));
    }
}

TEST(StratumMethods, GetVersionAndShowMessage)
{
    Connected s;
    LiveLog err;
    EXPECT_EQ(s.session.handle_method("{\"id\":7,\"method\":\"client.get_version\",\"params\":[]}"), MethodResult::handled);
    EXPECT_EQ(s.session.handle_method("{\"method\":\"client.get_version\",\"params\":[]}"), MethodResult::refused);
    EXPECT_EQ(s.session.handle_method("{\"id\":null,\"method\":\"client.get_version\"}"), MethodResult::refused);
    EXPECT_EQ(s.session.handle_method("{\"id\":\"m\\\"1\",\"method\":\"client.show_message\",\"params\":[\"hi there\"]}"), MethodResult::handled);
    EXPECT_EQ(s.session.handle_method("{\"id\":null,\"method\":\"client.show_message\",\"params\":[\"second\\nforged line\"]}"), MethodResult::handled);
    EXPECT_EQ(s.session.handle_method("{\"method\":\"Client.Show_Message\",\"params\":[{\"a\":1}]}"), MethodResult::handled);

    struct {
        util::JsonPtr id, result;
    } expect[] = {{util::JsonPtr(json_integer(7)), util::JsonPtr(json_string("orehound/2.5.1"))},
                  {util::JsonPtr(json_string("m\"1")), util::JsonPtr(json_true())}};
    for (auto &e : expect) {
        std::string line = s.peer.read_line();
        util::JsonPtr reply = util::json_parse(line);
        ASSERT_NE(reply, nullptr) << line;
        EXPECT_EQ(json_object_size(reply.get()), 3u);
        EXPECT_TRUE(json_equal(json_object_get(reply.get(), "id"), e.id.get())) << line;
        EXPECT_TRUE(json_is_null(json_object_get(reply.get(), "error"))) << line;
        EXPECT_TRUE(json_equal(json_object_get(reply.get(), "result"), e.result.get())) << line;
    }
    EXPECT_TRUE(s.peer.quiet(50));
    EXPECT_TRUE(err.has("MESSAGE FROM SERVER: hi there\n"));
    EXPECT_TRUE(err.has("MESSAGE FROM SERVER: second?forged line\n")) << err.text();
    EXPECT_TRUE(err.has("MESSAGE FROM SERVER: {\"a\":1}\n")) << err.text();
}

// The pool's requests that are no part of the basic set: a ping is
// answered "pong", any other request with an id an error with that id, a
// notification nothing; "mining.set_extranonce" is answered when it has
// an id. Whatever the pool sends, the line is its request, never a reply.
TEST(StratumMethods, RequestsGetAnAnswerNotificationsNone)
{
    Connected s;
    s.ids("f000000f", 4);
    struct {
        const char *line;
        const char *reply;  // parsed and compared as JSON; null: no reply
    } cases[] = {
        {R"({"id":9,"method":"mining.ping","params":[]})", R"({"id":9,"result":"pong","error":null})"},
        {R"({"id":null,"method":"MINING.PING"})", nullptr},
        {R"({"id":"x\"1","method":"mining.get_transactions","params":["1"]})",
         R"({"id":"x\"1","result":null,"error":[-3,"Method not found",null]})"},
        {R"({"id":4,"method":"mining.made_up","result":true})", R"({"id":4,"result":null,"error":[-3,"Method not found",null]})"},
        {R"({"method":"mining.made_up","params":[]})", nullptr},
        {R"({"id":null,"method":"client.made_up"})", nullptr},
        {R"({"id":11,"method":"mining.set_extranonce","params":["0badcafe",4]})", R"({"id":11,"result":true,"error":null})"},
        {R"({"id":12,"method":"mining.set_extranonce","params":["xyz",4]})",
         R"({"id":12,"result":null,"error":[20,"Invalid parameters",null]})"},
        {R"({"id":null,"method":"mining.set_extranonce","params":["0badcafe",4]})", nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.line);
        LiveLog err;
        EXPECT_EQ(s.session.handle_method(c.line), MethodResult::handled);
        if (!c.reply) {
            EXPECT_TRUE(s.peer.quiet(50));
            continue;
        }
        const std::string line = s.peer.read_line();
        util::JsonPtr got = util::json_parse(line), want = util::json_parse(c.reply);
        ASSERT_NE(got, nullptr) << line;
        EXPECT_TRUE(json_equal(got.get(), want.get())) << line;
    }
}

// The extension requests, byte for byte: ids of their own, the difficulty
// as the shortest number that reads back the same.
TEST(StratumMethods, ExtensionRequests)
{
    Connected s;
    s.session.suggest_difficulty(0.001);
    s.session.suggest_difficulty(65536);
    s.session.suggest_difficulty(1.0 / 3);
    s.session.subscribe_extranonce();
    EXPECT_EQ(s.peer.read_line(), "{\"id\": 5, \"method\": \"mining.suggest_difficulty\", \"params\": [0.001]}\n");
    EXPECT_EQ(s.peer.read_line(), "{\"id\": 5, \"method\": \"mining.suggest_difficulty\", \"params\": [65536]}\n");
    EXPECT_EQ(s.peer.read_line(),
              "{\"id\": 5, \"method\": \"mining.suggest_difficulty\", \"params\": [0.3333333333333333]}\n");
    EXPECT_EQ(s.peer.read_line(), "{\"id\": 3, \"method\": \"mining.extranonce.subscribe\", \"params\": []}\n");
}

// "mining.set_extranonce" is checked as a subscription's values are; a bad
// one is refused with a warning and the values in force stay. A good one
// lays out the next job, not the current one.
TEST(StratumMethods, SetExtranonceChecks)
{
    struct {
        const char *params;
        const char *xn1;  // what the next job is laid out with
        size_t xn2_size;
        const char *log;
    } cases[] = {
        {R"(["0badcafe",2])", "0badcafe", 2, "pool 1: extranonce changed to 0badcafe, extranonce2_size 2"},
        {R"(["",8])", "", 8, "pool 1: extranonce changed to , extranonce2_size 8"},
        {R"(["0BADCAFE",100,"extra"])", "0badcafe", 100, "extranonce changed to 0BADCAFE, extranonce2_size 100"},
        {R"(["0badcaf",4])", "f000000f", 4, "pool 1: ignoring Stratum extranonce [\"0badcaf\",4], keeping f000000f, extranonce2_size 4"},
        {R"(["0badcafg",4])", "f000000f", 4, "ignoring Stratum extranonce"},
        {R"(["0badcafe",0])", "f000000f", 4, "ignoring Stratum extranonce"},
        {R"(["0badcafe",101])", "f000000f", 4, "ignoring Stratum extranonce"},
        {R"(["0badcafe",-1])", "f000000f", 4, "ignoring Stratum extranonce"},
        {R"(["0badcafe","4"])", "f000000f", 4, "ignoring Stratum extranonce"},
        {R"(["0badcafe",4294967300])", "f000000f", 4, "ignoring Stratum extranonce"},
        {R"(["0badcafe"])", "f000000f", 4, "ignoring Stratum extranonce"},
        {R"([null,4])", "f000000f", 4, "ignoring Stratum extranonce"},
        {R"({"a":1})", "f000000f", 4, "ignoring Stratum extranonce"},
        {"null", "f000000f", 4, "ignoring Stratum extranonce null"},
        {R"(["f000000f",4])", "f000000f", 4, nullptr},  // the values in force: nothing changes
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.params);
        Session s;
        s.ids("f000000f", 4);
        ASSERT_EQ(s.session.handle_method(notify("j1", PREV, "01", "02", "[]", "20000000")), MethodResult::handled);
        LiveLog err;
        EXPECT_EQ(s.session.handle_method(std::string(R"({"id":null,"method":"mining.set_extranonce","params":)") +
                                            c.params + "}"), MethodResult::handled);
        if (c.log) {
            EXPECT_TRUE(err.has(c.log)) << err.text();
        } else {
            EXPECT_EQ(err.text(), "");
        }
        // The current job keeps the values it was laid out with.
        EXPECT_EQ(hex_of(s.state().job->coinbase), "01f000000f0000000002");
        ASSERT_EQ(s.session.handle_method(notify("j2", PREV, "01", "02", "[]", "20000000")), MethodResult::handled);
        const StratumSession::State st = s.state();
        EXPECT_EQ(hex_of(st.ids.extranonce1), c.xn1);
        EXPECT_EQ(st.ids.extranonce2_size, c.xn2_size);
        EXPECT_EQ(hex_of(st.job->coinbase), "01" + std::string(c.xn1) + std::string(2 * c.xn2_size, '0') + "02");
    }
}

// After "mining.set_extranonce": the current job is still mined with the
// old values and its shares still go out; the next job brings the new
// values, and from then on a share of the old ones is no longer sent, even
// of a job with the same id. The session id offered for a resume stays.
TEST(StratumWork, SetExtranonceTakesEffectWithTheNextJob)
{
    Session s;
    ASSERT_TRUE(s.session.subscribe_reply(R"({"id":1,"result":[[["mining.notify","s1"]],"f000000f",4],"error":null})", StratumSession::RpcErrors::logged));
    ASSERT_EQ(s.session.handle_method(notify("j1", PREV, "01", "02", "[]", "20000000")), MethodResult::handled);
    source::CurrentWork cur;
    ASSERT_TRUE(next_into(s.session, cur));
    const work::StratumShare before = std::get<work::StratumShare>(cur.work.submit);

    ASSERT_EQ(s.session.handle_method(R"({"id":null,"method":"mining.set_extranonce","params":["0badcafe",2]})"), MethodResult::handled);
    EXPECT_TRUE(s.session.in_session(before));
    ASSERT_TRUE(next_into(s.session, cur));
    const work::StratumShare old_values = std::get<work::StratumShare>(cur.work.submit);
    EXPECT_EQ(hex_of(old_values.extranonce2), "01000000");
    EXPECT_TRUE(s.session.in_session(old_values));
    // Of a job that is no longer current, a share of the old values is not
    // sent: the pool has moved on.
    work::StratumShare other_job = old_values;
    other_job.job_id = "j0";
    EXPECT_FALSE(s.session.in_session(other_job));
    ASSERT_EQ(s.session.handle_method(notify("j1", PREV, "01", "02", "[]", "20000000")), MethodResult::handled);
    EXPECT_FALSE(s.session.in_session(old_values));
    EXPECT_EQ(hex_of(s.state().job->coinbase), "010badcafe000002");

    ASSERT_TRUE(next_into(s.session, cur));
    const work::StratumShare after = std::get<work::StratumShare>(cur.work.submit);
    EXPECT_EQ(hex_of(after.extranonce2), "0000");
    EXPECT_TRUE(s.session.in_session(after));
    EXPECT_FALSE(s.session.in_session(before));
    EXPECT_EQ(s.state().session_id, "s1");

    // A reconnection's subscription wins over values not yet in force.
    ASSERT_EQ(s.session.handle_method(R"({"id":null,"method":"mining.set_extranonce","params":["aa",3]})"), MethodResult::handled);
    ASSERT_TRUE(s.session.subscribe_reply(R"({"id":1,"result":[[["mining.notify","s1"]],"f000000f",4],"error":null})", StratumSession::RpcErrors::logged));
    ASSERT_EQ(s.session.handle_method(notify("j2", PREV, "01", "02", "[]", "20000000")), MethodResult::handled);
    EXPECT_EQ(hex_of(s.state().job->coinbase), "01f000000f0000000002");
}

// Work from the session's job, as the miners take it: none without a job,
// none from a job of another session.
std::string share_xn2(const source::CurrentWork &cur)
{
    // std::get throws if submit holds some other kind of work, so call this only after next_work
    // has filled cur from a Stratum job.
    return hex_of(std::get<work::StratumShare>(cur.work.submit).extranonce2);
}

TEST(StratumWork, NoJobNoWork)
{
    Session s;
    s.ids("f000000f", 4);
    source::CurrentWork cur;
    cur.time = 5;
    EXPECT_FALSE(next_into(s.session, cur));
    EXPECT_EQ(cur.time, 5);
    EXPECT_EQ(cur.gen, 0u);
    EXPECT_TRUE(cur.work.empty());
}

// A new subscription may change extranonce1 or extranonce2_size while the
// job still has the old layout: no work from it until the next job. A
// resumed session works from the stored job at once.
TEST(StratumWork, JobOfAnotherSessionMakesNoWork)
{
    struct {
        const char *xn1;
        int xn2_size;
        bool usable;
    } cases[] = {
        {"f000000f", 4, true},     // resumed: same values
        {"f000000f", 100, false},  // wider extranonce2 would run past the coinbase
        {"f000000f", 1, false},
        {"0000000f", 4, false},    // another extranonce1: another session
        {"f0000000ff", 4, false},
        {"", 4, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.xn1) + "/" + std::to_string(c.xn2_size));
        Session s;
        s.ids("f000000f", 4);
        ASSERT_EQ(s.session.handle_method(notify("j", PREV, "01", "02", "[]", "20000000")), MethodResult::handled);
        source::CurrentWork cur;
        ASSERT_TRUE(next_into(s.session, cur));
        const source::CurrentWork before = cur;
        cur.time = 1234;
        s.ids(c.xn1, c.xn2_size);
        EXPECT_EQ(next_into(s.session, cur), c.usable);
        if (c.usable) {
            EXPECT_NE(before.work.data, cur.work.data);
            EXPECT_EQ(share_xn2(cur), "01000000");
            EXPECT_EQ(cur.gen, 2u);
        } else {
            EXPECT_EQ(before.work.data, cur.work.data);
            EXPECT_EQ(cur.time, 0);
            EXPECT_EQ(share_xn2(cur), "00000000");
            EXPECT_EQ(cur.gen, 1u);
            // The next notification rebuilds the job for the new session.
            ASSERT_EQ(s.session.handle_method(notify("k", PREV, "01", "02", "[]", "20000000")), MethodResult::handled);
            ASSERT_TRUE(next_into(s.session, cur));
            EXPECT_EQ(std::get<work::StratumShare>(cur.work.submit).extranonce2.size(), size_t(c.xn2_size));
            EXPECT_EQ(s.state().job->coinbase.size(), 1 + strlen(c.xn1) / 2 + size_t(c.xn2_size) + 1);
        }
    }
}

// A share found in one session and sent after a reconnection that brought
// another extranonce1 (or extranonce2_size) carries the old coinbase's
// merkle root; it is no longer of this session, even once the next
// notification has rebuilt the same job id. A resumed session keeps its
// shares.
TEST(StratumWork, SharesBelongToTheSessionTheyWereBuiltIn)
{
    struct {
        const char *reply;  // the next subscription's reply
        bool same;
    } cases[] = {
        {R"({"id":1,"result":[[["mining.notify","s1"]],"f000000f",4],"error":null})", true},
        {R"({"id":1,"result":[[["mining.notify","s2"]],"0badcafe",4],"error":null})", false},
        {R"({"id":1,"result":[[["mining.notify","s1"]],"f000000f",8],"error":null})", false},
    };
    Session s;
    for (auto &c : cases) {
        SCOPED_TRACE(c.reply);
        ASSERT_TRUE(s.session.subscribe_reply(R"({"id":1,"result":[[["mining.notify","s1"]],"f000000f",4],"error":null})", StratumSession::RpcErrors::logged));
        ASSERT_EQ(s.session.handle_method(notify("j1", PREV, "01", "02", "[]", "20000000")), MethodResult::handled);
        source::CurrentWork cur;
        ASSERT_TRUE(next_into(s.session, cur));
        const work::StratumShare share = std::get<work::StratumShare>(cur.work.submit);
        EXPECT_TRUE(s.session.in_session(share));

        ASSERT_TRUE(s.session.subscribe_reply(c.reply, StratumSession::RpcErrors::logged));
        EXPECT_EQ(s.session.in_session(share), c.same);
        // The same job id, rebuilt for this session.
        ASSERT_EQ(s.session.handle_method(notify("j1", PREV, "01", "02", "[]", "20000000")), MethodResult::handled);
        ASSERT_TRUE(next_into(s.session, cur));
        EXPECT_EQ(s.session.in_session(share), c.same);
        EXPECT_TRUE(s.session.in_session(std::get<work::StratumShare>(cur.work.submit)));
    }
}

// The same job id after a change of extranonce2_size starts the counter
// afresh instead of carrying bytes of another width.
TEST(StratumWork, RepeatedJobAfterSizeChange)
{
    Session s;
    auto job_xn2 = [&] {
        const work::StratumJob job = *s.state().job;
        return hex_of(std::vector<unsigned char>(job.coinbase.begin() + long(job.extranonce2_offset),
                                                 job.coinbase.begin() + long(job.extranonce2_offset + job.extranonce2_size)));
    };
    const std::string j = notify("j", PREV, "0100", "ffff", "[]", "20000000");
    source::CurrentWork cur;
    s.ids("f000000f", 4);
    ASSERT_EQ(s.session.handle_method(j), MethodResult::handled);
    ASSERT_TRUE(next_into(s.session, cur));
    ASSERT_TRUE(next_into(s.session, cur));
    EXPECT_EQ(job_xn2(), "02000000");
    s.ids("f000000f", 8);
    ASSERT_EQ(s.session.handle_method(j), MethodResult::handled);
    EXPECT_EQ(job_xn2(), "0000000000000000");
    s.ids("f000000f", 8);
    ASSERT_EQ(s.session.handle_method(j), MethodResult::handled);
    ASSERT_TRUE(next_into(s.session, cur));
    ASSERT_EQ(s.session.handle_method(j), MethodResult::handled);
    EXPECT_EQ(job_xn2(), "0100000000000000");
}

TEST(StratumEscape, OrdinaryTextIsUnchanged)
{
    struct {
        const char *in, *out;
    } cases[] = {
        {"worker.1", "worker.1"}, {"", ""}, {"caf\xc3\xa9 x/y", "caf\xc3\xa9 x/y"},
        {"a\"b", "a\\\"b"}, {"a\\b", "a\\\\b"}, {"\n\t\x01", "\\u000a\\u0009\\u0001"},
    };
    for (auto &c : cases)
        EXPECT_EQ(util::json_escape(c.in), c.out);
}

}  // namespace
