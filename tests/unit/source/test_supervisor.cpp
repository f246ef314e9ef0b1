// The Supervisor on the wire, against the scripted HTTP server and real
// sockets: which protocol is asked, the fall-back from getblocktemplate to
// getwork, the refusals that pass, the three submission texts and their
// verdicts, the switch to Stratum and the session check of a share.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hash_oracle.h"
#include "rpc_test_support.h"
#include "source/stratum_source.h"
#include "source/supervisor.h"
#include "source_fixtures.h"
#include "support.h"
#include "util/json.h"

namespace {

// Drives a source::Supervisor over real sockets and checks the exact request texts, the verdicts
// that reach the RecordingPort and the log. The free functions build scripted replies and shares;
// the Sources fixture holds the configuration, and make() builds a supervisor from it for one
// scripted server. Tests call fetch() and submit() themselves, so requests come in the order the
// test makes them. Those that need the Stratum thread call start() first and play the pool on the
// other end.
const char getwork_req[] = "{\"method\": \"getwork\", \"params\": [], \"id\":0}\r\n";
// Compared as a whole string, so the missing space after "2.0", and the closing CRLF count too.
// Fetches carry id 0, HTTP submissions id 1.
const char gbt_req[] =
    "{\"jsonrpc\": \"2.0\",\"method\": \"getblocktemplate\", \"params\": [{\"capabilities\": "
    "[\"coinbasetxn\", \"coinbasevalue\", \"longpoll\", \"workid\"], \"rules\": [\"mweb\", \"segwit\"]}], "
    "\"id\":0}\r\n";

// The answer to every getwork fetch: data bytes counting up from 0.
std::string getwork_reply(const std::string &headers = "")
{
    // The match text fits a fetch, whose params are empty, but neither a template request nor a
    // share. The data bytes run 00 to 7f; the target is 28 bytes of ff, then 4 of 00. `headers` is
    // pasted in as raw script JSON and must end with a comma.
    return R"({"match": "\"params\": []", )" + headers + R"("body": "{\"result\": {\"data\": \")" +
           hex_bytes(0, 128) + R"(\", \"target\": \")" + std::string(56, 'f') +
           R"(00000000\"}, \"error\": null, \"id\": 0}"})";
}

// A JSON-RPC 2.0 error as a current node sends it: HTTP 200, no "result".
std::string node_error(int code, const std::string &message)
{
    // Has no "match", so it is used up in script order. `message` sits in JSON inside JSON: an
    // escape meant for the inner text needs its backslash doubled.
    return R"({"body": "{\"jsonrpc\": \"2.0\", \"error\": {\"code\": )" + std::to_string(code) +
           R"(, \"message\": \")" + message + R"(\"}, \"id\": 0}"})";
}

// A template; matched to every template request, or in order.
std::string template_reply(const std::string &extra, bool matched = true)
{
    // `extra` lands in front of coinbasevalue, so it must be empty or end with an escaped member
    // and a comma. Pass matched = false when the template has to wait its turn behind scripted
    // refusals.
    return std::string(matched ? R"({"match": "getblocktemplate", )" : "{") + R"("body": "{\"result\": {\"height\": 7, \"version\": 536870912, )"
           R"(\"previousblockhash\": \")" + std::string(64, '1') +
           R"(\", \"curtime\": 1700000000, \"bits\": \"207fffff\", \"transactions\": [], )" + extra +
           R"(\"coinbasevalue\": 5000000000}, \"error\": null, \"id\": 0}"})";
}

// A share whose words count up by 0x01010101.
work::Work share(uint32_t nonce, work::Submission how = work::GetworkShare{})
{
    work::Work w;
    // Word 5 is 0x05050505, the same in either byte order; of the words sent, just the nonce can
    // therefore show which order a submission uses.
    for (int i = 0; i < 32; i++)
        w.data[size_t(i)] = 0x01010101u * static_cast<uint32_t>(i);
    // Must follow the loop, which fills word 19 as well.
    w.data[19] = nonce;
    w.submit = std::move(how);
    return w;
}

// Shared set-up for one supervisor at a time. A test adjusts cfg, calls make() and then works
// through the returned reference; the port keeps its verdicts for the whole test, even when make()
// is called again.
class Sources : public ::testing::Test {
protected:
    // Starts from plain getwork, with long polling, Stratum and templates switched off; a test
    // turns on what it is about.
    Sources()
    {
        cfg.userpass = "u:p";
        cfg.user = "u";
        cfg.pass = "p";
        cfg.want_longpoll = false;
        cfg.want_stratum = false;
        cfg.want_gbt = false;
        cfg.fail_pause = 1;
    }
    // Settings have to be in cfg before this call, since the supervisor is built from it here. A
    // second call destroys the earlier supervisor once the new one exists, so references from the
    // first call end there.
    source::Supervisor &make(const scripted_server &srv)
    {
        EXPECT_GT(srv.port(), 0);
        cfg.url = srv.url();
        sup = std::make_unique<source::Supervisor>(cfg, port.ports());
        return *sup;
    }
    // The request bodies as a list, so that one comparison checks their number, order and text.
    // The array is held until the strings are copied, because jansson lends them out. Each entry
    // needs a string "body": jansson gives null for anything else, and a std::string cannot be
    // made from that.
    static std::vector<std::string> bodies(const scripted_server &srv)
    {
        std::vector<std::string> r;
        util::JsonPtr reqs(srv.requests());
        size_t i;
        json_t *req;
        json_array_foreach(reqs.get(), i, req) r.push_back(json_string_value(json_object_get(req, "body")));
        return r;
    }

    LogFlags flags{true};
    source::SourceConfig cfg;
    RecordingPort port;
    // Declared last and so destroyed first, while the port it was given still exists.
    std::unique_ptr<source::Supervisor> sup;
};

TEST_F(Sources, FetchesGetwork)
{
    scripted_server srv("[" + getwork_reply() + "]");
    LiveLog log;
    source::Fetched f = make(srv).fetch();
    ASSERT_EQ(f.kind, source::Fetched::Kind::work);
    // The reply begins with bytes 00 01 02 03, which read as a little-endian word give 0x03020100.
    EXPECT_EQ(f.work.data[0], 0x03020100u);
    EXPECT_EQ(f.work.target[0], 0xffffffffu);
    // The last 8 digits of the target are the zeros; the 56 f digits before them fill words 0 to
    // 6.
    EXPECT_EQ(f.work.target[7], 0u);
    EXPECT_TRUE(std::holds_alternative<work::GetworkShare>(f.work.submit));
    EXPECT_EQ(bodies(srv), std::vector<std::string>{getwork_req});
    EXPECT_TRUE(log.has("DEBUG: got new work in ")) << log.text();
    EXPECT_FALSE(sup->stratum_active());
    EXPECT_FALSE(sup->longpoll_active());
}

TEST_F(Sources, AServerWithoutTheTemplateMethodSendsTheRestOfTheRunToGetwork)
{
    struct { const char *name; std::string refusal; } cases[] = {
        {"HTTP 404", R"({"match": "getblocktemplate", "status": 404})"},
        {"method not found", node_error(-32601, "Method not found")},
    };
    // The first fetch() asks for a template, is refused and gets its work by getwork in the same
    // call; the second goes straight to getwork. That makes three requests for two fetches. Each
    // case builds a new supervisor, so the choice made in one does not carry over to the next.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        cfg.want_gbt = true;
        scripted_server srv("[" + c.refusal + ", " + getwork_reply() + "]");
        LiveLog log;
        source::Supervisor &s = make(srv);
        EXPECT_EQ(s.fetch().kind, source::Fetched::Kind::work);
        EXPECT_EQ(s.fetch().kind, source::Fetched::Kind::work);
        EXPECT_EQ(log.count("getblocktemplate failed, falling back to getwork"), 1u) << log.text();
        EXPECT_EQ(log.count("JSON-RPC call failed"), 0u) << log.text();
        EXPECT_EQ(bodies(srv), (std::vector<std::string>{gbt_req, getwork_req, getwork_req}));
    }
}

// A node in initial sync, without peers or starting up answers with HTTP
// 200 and an error that passes; the template is asked for until it comes,
// each kind of answer quoted once (through the log filter).
TEST_F(Sources, PassingRefusalsOfTheTemplateAreRetriedWithTheTemplateAndQuotedOncePerKind)
{
    cfg.want_gbt = true;
    // A payout script has to be set: without one the template would be turned down and getwork
    // asked instead, which is what a later test checks.
    cfg.payout.script.assign(25, 0x51);
    const std::string sync = "Bitcoin Core is in initial sync and waiting for blocks...";
    const std::string forged = R"(x\\n[2026-01-01 00:00:00] forged\\u001b[31m)";
    // Unmatched, because a matched template would fit the first request and the refusals would not
    // get their turn.
    const std::string tmpl = template_reply(R"(\"target\": \"7fffff)" + std::string(58, '0') + R"(\", )", false);
    // Six refusals, then the template. The getwork reply at the end is there to be taken by a
    // supervisor that wrongly falls back, which the checks below would then show.
    scripted_server srv("[" + node_error(-10, sync) + ", " + node_error(-10, sync) + ", " +
                        node_error(-9, "Bitcoin Core is not connected!") + ", " +
                        node_error(-28, "Loading block index...") + ", " + node_error(-1, forged) + ", " +
                        node_error(-10, sync) + ", " + tmpl + ", " + getwork_reply() + "]");
    LiveLog log;
    source::Supervisor &s = make(srv);
    int failed = 0;
    source::Fetched f;
    // The limit of 10 turns endless failure into a failed assertion instead of a hanging test.
    while ((f = s.fetch()).kind == source::Fetched::Kind::failed && failed < 10)
        failed++;
    ASSERT_EQ(f.kind, source::Fetched::Kind::work) << log.text();
    EXPECT_EQ(failed, 6);
    EXPECT_EQ(f.work.height, 7);
    EXPECT_TRUE(std::holds_alternative<work::BlockShare>(f.work.submit));
    // Six refused requests and the answered one, with no getwork among them.
    EXPECT_EQ(bodies(srv), std::vector<std::string>(7, gbt_req));
    EXPECT_EQ(log.count("falling back to getwork"), 0u) << log.text();
    // Logged again when the kind changes, not while it stays.
    EXPECT_EQ(log.count("getblocktemplate failed (code -10): " + sync), 2u) << log.text();
    EXPECT_EQ(log.count("getblocktemplate failed (code -9): Bitcoin Core is not connected!"), 1u) << log.text();
    EXPECT_EQ(log.count("getblocktemplate failed (code -28): Loading block index..."), 1u) << log.text();
    // The line break and the escape character each become one "?", so the forged time stamp stays
    // inside the line that quotes it.
    EXPECT_EQ(log.count("getblocktemplate failed (code -1): x?[2026-01-01 00:00:00] forged?[31m\n"), 1u) << log.text();
    // The codes come as -10, -10, -9, -28, -1, -10. The second is silent because it repeats the
    // first, and the last is told again because -1 came between: five lines for six refusals.
    EXPECT_EQ(log.count("getblocktemplate failed (code"), 5u) << log.text();
    EXPECT_EQ(log.count("JSON-RPC call failed"), 0u) << log.text();
    EXPECT_EQ(log.count("\n[2026-01-01 00:00:00] forged"), 0u) << log.text();
    EXPECT_EQ(log.text().find('\x1b'), std::string::npos) << log.text();
}

TEST_F(Sources, TemplateAnswered404WithoutGetworkIsRetriedWithTheTemplate)
{
    cfg.want_gbt = true;
    cfg.allow_getwork = false;
    scripted_server srv(R"([{"status": 404}])");
    LiveLog log;
    // With getwork ruled out there is nothing to fall back to, so the 404 must not end the use of
    // templates: both fetches fail, and both ask for one.
    source::Supervisor &s = make(srv);
    EXPECT_EQ(s.fetch().kind, source::Fetched::Kind::failed);
    EXPECT_EQ(s.fetch().kind, source::Fetched::Kind::failed);
    EXPECT_EQ(bodies(srv), (std::vector<std::string>{gbt_req, gbt_req}));
    EXPECT_EQ(log.count("falling back to getwork"), 0u) << log.text();
}

// The template decoder takes the height before it finds that no payout
// address is configured; getwork work must not keep it.
TEST_F(Sources, TemplateWithoutPayoutAddressIsFetchedAgainWithGetworkIntoAFreshRecord)
{
    for (bool getwork : {true, false}) {
        SCOPED_TRACE(getwork);
        cfg.want_gbt = true;
        cfg.allow_getwork = getwork;
        // Both replies are matched by request, so whichever protocol is asked gets its own answer,
        // and neither depends on script order.
        scripted_server srv("[" + template_reply("") + ", " + getwork_reply() + "]");
        LiveLog log;
        source::Supervisor &s = make(srv);
        source::Fetched f = s.fetch();
        if (getwork) {
            ASSERT_EQ(f.kind, source::Fetched::Kind::work) << log.text();
            // The template said height 7. A 7 here would mean that the getwork work was decoded
            // into the record the template had already partly filled.
            EXPECT_EQ(f.work.height, 0);
            EXPECT_TRUE(std::holds_alternative<work::GetworkShare>(f.work.submit));
            EXPECT_EQ(f.work.data[0], 0x03020100u);  // the getwork data
            EXPECT_EQ(bodies(srv), (std::vector<std::string>{gbt_req, getwork_req}));
            EXPECT_EQ(log.count("No payout address provided, switching to getwork"), 1u) << log.text();
        } else {
            EXPECT_EQ(f.kind, source::Fetched::Kind::failed);
            // The server would have answered getwork; the single request shows that allow_getwork
            // is obeyed even then.
            EXPECT_EQ(bodies(srv), (std::vector<std::string>{gbt_req}));
            EXPECT_EQ(log.count("No payout address provided"), 1u) << log.text();
            EXPECT_EQ(log.count("switching to getwork"), 0u) << log.text();
        }
    }
}

TEST_F(Sources, NoProtocolAllowedIsAFailedFetch)
{
    cfg.allow_getwork = false;
    // A good getwork answer is on offer, so the failure can come from the configuration alone:
    // templates are off in the fixture and getwork is forbidden here.
    scripted_server srv("[" + getwork_reply() + "]");
    LiveLog log;
    source::Supervisor &s = make(srv);
    EXPECT_EQ(s.fetch().kind, source::Fetched::Kind::failed);
    EXPECT_EQ(s.fetch().kind, source::Fetched::Kind::failed);
    // Told on both fetches, unlike the fall-back to getwork, which is told once.
    EXPECT_EQ(log.count("No usable protocol"), 2u) << log.text();
}

TEST_F(Sources, GetworkSharesAreSentAsLittleEndianWordsWithTheirVerdicts)
{
    scripted_server srv(R"([{"body": "{\"result\": true, \"error\": null}"},
        {"body": "{\"result\": false, \"error\": null}", "headers": [["X-Reject-Reason", "high-hash"]]}])");
    source::Supervisor &s = make(srv);
    EXPECT_EQ(s.submit(share(0xdeadbeef)), source::Attempt::ok);
    // The server rejects this share, yet the attempt is ok: ok means that the submission is
    // settled, and the verdict goes to the port.
    EXPECT_EQ(s.submit(share(0x01020304)), source::Attempt::ok);

    std::string data;
    // 32 words of four equal bytes each, 256 hex digits in all; only the nonce is replaced below.
    for (int i = 0; i < 32; i++)
        data += hex_bytes(i, 1) + hex_bytes(i, 1) + hex_bytes(i, 1) + hex_bytes(i, 1);
    std::vector<std::string> b = bodies(srv);
    ASSERT_EQ(b.size(), 2u);
    std::string want = data;
    // A word takes 8 digits, so word 19 starts at digit 152. Little-endian, 0xdeadbeef is written
    // efbeadde.
    want.replace(19 * 8, 8, "efbeadde");
    EXPECT_EQ(b[0], "{\"method\": \"getwork\", \"params\": [ \"" + want + "\" ], \"id\":1}\r\n");
    want.replace(19 * 8, 8, "04030201");
    EXPECT_EQ(b[1], "{\"method\": \"getwork\", \"params\": [ \"" + want + "\" ], \"id\":1}\r\n");

    std::vector<RecordingPort::Verdict> v = port.verdicts();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_TRUE(v[0].accepted);
    EXPECT_FALSE(v[0].reason);
    EXPECT_FALSE(v[1].accepted);
    // The body says no more than false; the reason is taken from the X-Reject-Reason header.
    EXPECT_EQ(v[1].reason, std::optional<std::string>("high-hash"));
}

TEST_F(Sources, BlocksAreSubmittedWithBigEndianHeaderAndRetriedUnchanged)
{
    // The replies in order: a bare HTTP 500, which is no verdict; null, an acceptance; a string, a
    // rejection with that text as its reason; an object with a null member, an acceptance with the
    // whole object as its reason; and a number, a rejection without a reason.
    scripted_server srv(R"([{"status": 500},
        {"body": "{\"result\": null, \"error\": null}"},
        {"body": "{\"result\": \"rejected: high-hash\", \"error\": null}"},
        {"body": "{\"result\": {\"a\": 1, \"b\": null}, \"error\": null}"},
        {"body": "{\"result\": 5, \"error\": null}"}])");
    LiveLog log;
    source::Supervisor &s = make(srv);
    auto txs = std::make_shared<const std::string>("01abcdef");
    // The quotes in the work id must arrive escaped in the request. An empty id, as in without_id,
    // leaves the workid object out altogether.
    work::Work with_id = share(0x11223344, work::BlockShare{txs, "job \"7\""});
    with_id.height = 7;
    const work::Work without_id = share(0x11223344, work::BlockShare{txs, ""});
    // The same record is submitted again after the failure, and both requests must be identical:
    // submit() may not alter the work.
    EXPECT_EQ(s.submit(with_id), source::Attempt::failed);
    EXPECT_EQ(s.submit(with_id), source::Attempt::ok);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(s.submit(without_id), source::Attempt::ok);

    std::string header;  // words 0..19 most significant byte first
    // Here the nonce reads 11223344, while getwork would send the same word as 44332211. Only the
    // 20 header words go out, followed directly by the transactions.
    for (int i = 0; i < 20; i++)
        header += i == 19 ? "11223344" : hex_bytes(i, 1) + hex_bytes(i, 1) + hex_bytes(i, 1) + hex_bytes(i, 1);
    const std::string with_text = "{\"jsonrpc\": \"2.0\",\"method\": \"submitblock\", \"params\": [\"" + header +
                                  "01abcdef\", {\"workid\": \"job \\\"7\\\"\"}], \"id\":1}\r\n";
    const std::string without_text = "{\"jsonrpc\": \"2.0\",\"method\": \"submitblock\", \"params\": [\"" + header +
                                     "01abcdef\"], \"id\":1}\r\n";
    EXPECT_EQ(bodies(srv), (std::vector<std::string>{with_text, with_text, without_text, without_text, without_text}));
    EXPECT_EQ(log.count("submit_upstream_work json_rpc_call failed"), 1u) << log.text();

    std::vector<RecordingPort::Verdict> v = port.verdicts();
    // Five submissions but four verdicts, as the failed attempt reports none.
    ASSERT_EQ(v.size(), 4u);
    EXPECT_TRUE(v[0].accepted);
    EXPECT_FALSE(v[0].reason);
    EXPECT_FALSE(v[1].accepted);
    EXPECT_EQ(v[1].reason, std::optional<std::string>("rejected: high-hash"));
    EXPECT_TRUE(v[2].accepted);
    EXPECT_EQ(v[2].reason, std::optional<std::string>("{\"a\": 1, \"b\": null}"));
    EXPECT_FALSE(v[3].accepted);
    EXPECT_FALSE(v[3].reason);

    // Each accepted block has its line: the height, and the hash as nodes
    // show it (OpenSSL's SHA-256d of the header, byte-reversed).
    unsigned char bytes[80], once[32], twice[32];
    // Both accepted blocks have the same data words, so one hash serves for both log lines.
    oracle::header_bytes(bytes, with_id.data.data());
    oracle::sha256(once, bytes, 80);
    oracle::sha256(twice, once, 32);
    std::reverse(twice, twice + 32);
    const std::string hash = to_hex(twice, 32);
    EXPECT_EQ(log.count("found block 7 (" + hash + ") accepted by the node\n"), 1u) << log.text();
    // without_id had no height set, hence block 0. The two rejected submissions have no such line.
    EXPECT_EQ(log.count("found block 0 (" + hash + ") accepted by the node\n"), 1u) << log.text();
    EXPECT_EQ(log.count("found block"), 2u) << log.text();
}

// A JSON-RPC error in reply to a submission is the server's verdict,
// whatever the HTTP status: a rejection with its message, not sent again.
// An error status without such a body failed and is retried.
TEST_F(Sources, ARefusedSubmissionIsARejectionWithTheServersMessage)
{
    auto txs = std::make_shared<const std::string>("01abcdef");
    // The same three replies are played to a block submission and to a getwork share, since both
    // must treat them alike.
    for (const work::Work &w : {share(1, work::BlockShare{txs, ""}), share(1)}) {
        SCOPED_TRACE(std::holds_alternative<work::BlockShare>(w.submit) ? "submitblock" : "getwork");
        scripted_server srv(R"([{"status": 500, "body": "{\"result\": null, \"error\": {\"code\": -22, )"
                            R"(\"message\": \"Block decode failed\"}, \"id\": 1}"},
            {"body": "{\"jsonrpc\": \"2.0\", \"error\": {\"code\": -1, \"message\": \"refused\"}, \"id\": 1}"},
            {"status": 500}])");
        // The port outlives the loop body, so the verdicts of the first round are still there in
        // the second; its own begin at index 2.
        const size_t before = port.verdicts().size();
        LiveLog log;
        source::Supervisor &s = make(srv);
        EXPECT_EQ(s.submit(w), source::Attempt::ok);
        EXPECT_EQ(s.submit(w), source::Attempt::ok);
        // An HTTP 500 without a JSON-RPC error says nothing about the share, so it counts as a
        // failed attempt and adds no verdict.
        EXPECT_EQ(s.submit(w), source::Attempt::failed);
        EXPECT_EQ(bodies(srv).size(), 3u);
        EXPECT_EQ(log.count("submit_upstream_work json_rpc_call failed"), 1u) << log.text();
        EXPECT_EQ(log.count("JSON-RPC call failed"), 0u) << log.text();
        std::vector<RecordingPort::Verdict> v = port.verdicts();
        ASSERT_EQ(v.size(), before + 2);
        EXPECT_FALSE(v[before].accepted);
        EXPECT_EQ(v[before].reason, std::optional<std::string>("Block decode failed"));
        EXPECT_FALSE(v[before + 1].accepted);
        EXPECT_EQ(v[before + 1].reason, std::optional<std::string>("refused"));
    }
}

// An HTTP server's X-Stratum header: followed unless it would take a TLS
// server's miner to plain text (said once a run); work fetched over HTTP
// that reaches submission after the switch is discarded.
TEST_F(Sources, XStratumSwitchesUnlessItLeavesTls)
{
    struct {
        bool tls;
        const char *scheme;
        bool follows;
    } cases[] = {
        {false, "stratum+tcp://", true},
        {true, "STRATUM+TCPS://", true},
        {true, "stratum+tcp://", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.tls ? "https server, " : "http server, ") + c.scheme);
        StratumPeer pool;
        cfg.want_stratum = true;
        cfg.net.cert = c.tls ? OREHOUND_SOURCE_DIR "/tests/integration/lib/tls/server.pem" : "";
        const std::string stratum_url = pool.url(c.scheme);
        // The header goes out with the getwork reply itself, so that reply also holds usable work,
        // which a refused switch must still deliver.
        scripted_server srv("[" + getwork_reply(R"("headers": [["X-Stratum", ")" + stratum_url + R"("]], )") + "]",
                            c.tls);
        LiveLog log;
        source::Supervisor &s = make(srv);
        // Started before the fetches, so that the Stratum side is running when the header arrives.
        // Its first log line comes on its own time, which is why it is waited for below.
        ASSERT_TRUE(s.start());
        source::Fetched first = s.fetch();
        source::Fetched second = s.fetch();
        EXPECT_EQ(s.stratum_active(), c.follows);
        if (c.follows) {
            // A fetch under way when the switch came still asks, as before,
            // and gets the switch for an answer.
            EXPECT_EQ(first.kind, source::Fetched::Kind::switched);
            EXPECT_EQ(second.kind, source::Fetched::Kind::switched);
            EXPECT_TRUE(log.wait_for("Starting Stratum on " + stratum_url)) << log.text();
            // The share came from getwork and has no place in a Stratum session. It is dropped but
            // still reported as ok, so the caller does not try it again.
            EXPECT_EQ(s.submit(share(7)), source::Attempt::ok);
            EXPECT_EQ(log.count("DEBUG: stale work detected, discarding"), 1u) << log.text();
            EXPECT_EQ(log.count("mining.submit"), 0u);
            EXPECT_EQ(bodies(srv).size(), 2u);  // nothing but the fetches
        } else {
            EXPECT_EQ(first.kind, source::Fetched::Kind::work);
            EXPECT_EQ(second.kind, source::Fetched::Kind::work);
            // Both fetches brought the header, but the refusal is logged once; the work of both is
            // used as if there had been no header.
            EXPECT_EQ(log.count("Refusing the switch from a TLS server to plain-text Stratum at " + stratum_url), 1u)
                << log.text();
            EXPECT_EQ(log.count("Starting Stratum"), 0u);
        }
        // The supervisor belongs to the fixture and lives on after this round, while the pool, the
        // log and the server end with it, so it is stopped first.
        s.stop();
        cfg.net.cert.clear();
    }
}

// Under Stratum a share goes out as one "mining.submit" line on the
// connection, also on the next session when that resumes the old one; a
// share of a session with another extranonce1 is dropped.
TEST_F(Sources, StratumSharesAreSentAsMiningSubmitLinesInTheirSession)
{
    StratumPeer pool;
    cfg.url = pool.url();
    cfg.user = "wor\"ker";
    cfg.algo = hash::Algo::sha256d;
    source::Supervisor s(cfg, port.ports());
    // The stratum+tcp URL decides this at construction, before a connection exists.
    EXPECT_TRUE(s.stratum_active());
    LiveLog log;
    ASSERT_TRUE(s.start());
    // Plays the pool's side of the handshake in the order the client speaks. `after` goes out
    // together with the authorization answer, before the client's extranonce subscription is read.
    // The 4 is the size of extranonce2 in bytes.
    auto serve = [&](const std::string &xn1, const std::string &after) {
        ASSERT_TRUE(pool.accept_conn());
        EXPECT_NE(pool.read_line().find("mining.subscribe"), std::string::npos);
        pool.send("{\"id\":1,\"result\":[[[\"mining.notify\",\"s\"]],\"" + xn1 + "\",4],\"error\":null}\n");
        EXPECT_NE(pool.read_line().find("mining.authorize"), std::string::npos);
        pool.send("{\"id\":2,\"result\":true,\"error\":null}\n" + after);
        EXPECT_NE(pool.read_line().find("mining.extranonce.subscribe"), std::string::npos);
    };
    const std::string job = "{\"id\":null,\"method\":\"mining.notify\",\"params\":[\"job-1\",\"" +
                            std::string(64, '1') + "\",\"0100\",\"ffff\",[],\"20000000\",\"207fffff\",\"504e86ed\",false]}\n";
    serve("f000000f", job);
    // Waits for the number of opened sessions to pass 0; the reconnections below pass the count
    // they saw beforehand in the same way.
    ASSERT_TRUE(s.wait_session(0, 10));
    ASSERT_TRUE(eventually([&] { return port.job_id() == "job-1"; })) << log.text();
    work::Work w = port.current().work;
    // Time and nonce are written little-endian: 0x5f5e1000 gives 00105e5f and 0x04030201 gives
    // 01020304. The eight zeros in the line are the job's first extranonce2.
    w.data[17] = 0x5f5e1000;
    w.data[19] = 0x04030201;
    // The user name is outside input: escaped so it cannot change the line.
    const std::string line = "{\"method\": \"mining.submit\", \"params\": [\"wor\\\"ker\", \"job-1\", "
                             "\"00000000\", \"00105e5f\", \"01020304\"], \"id\":4}\n";
    EXPECT_EQ(s.submit(w), source::Attempt::ok);
    EXPECT_EQ(pool.read_line(), line);

    // The next work of the job is the job's next extranonce2.
    source::JobWork next = s.next_stratum_work();
    ASSERT_EQ(next.kind, source::JobWork::Kind::work);
    // The counter grows from its first byte, so 00000000 is followed by 01000000.
    EXPECT_EQ(std::get<work::StratumShare>(next.work.submit).extranonce2,
              (std::vector<unsigned char>{1, 0, 0, 0}));

    // The job id is the same in every session, so extranonce1 is what tells a resumed session, the
    // first round, from a foreign one, the second.
    for (const char *xn1 : {"f000000f", "0badcafe"}) {
        SCOPED_TRACE(xn1);
        // Read before the connection is closed; afterwards the new session might already be
        // counted, and the wait would then be for one more.
        const unsigned seen = s.sessions_opened();
        pool.close_conn();
        serve(xn1, "");
        if (std::string(xn1) == "0badcafe") {
            // Until the pool's job comes, the stored one is of the old
            // session: it gives no work, and the miners idle.
            EXPECT_EQ(s.next_stratum_work().kind, source::JobWork::Kind::unfit);
        }
        // The session opens once the pool has sent its job.
        EXPECT_FALSE(s.wait_session(seen, 0));
        pool.send(job);
        ASSERT_TRUE(s.wait_session(seen, 10));
        // ok in both rounds: a share dropped for its session is as settled as one that was sent.
        EXPECT_EQ(s.submit(w), source::Attempt::ok);
        if (std::string(xn1) == "f000000f") {
            EXPECT_EQ(pool.read_line(), line);  // the resumed session takes it
        } else {
            EXPECT_TRUE(pool.quiet(100));  // another one does not
        }
    }
    EXPECT_EQ(log.count("DEBUG: stale work detected, discarding"), 1u) << log.text();
}

TEST_F(Sources, AStratumShareThatCannotBeWrittenFails)
{
    cfg.url = "stratum+tcp://127.0.0.1:1";
    source::StratumSource stratum(cfg, port.ports());
    LiveLog log;
    // start() was not called, so there is no connection to write to. The result is failed, not ok,
    // which leaves the share with the caller to try again.
    EXPECT_EQ(stratum.submit(share(1, work::StratumShare{"j", {0, 0, 0, 0}, 0})), source::Attempt::failed);
    EXPECT_EQ(log.count("submit_upstream_work stratum_send_line failed"), 1u) << log.text();
    EXPECT_FALSE(stratum.wait_session(0, 0));
}

}  // namespace
