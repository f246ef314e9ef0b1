// The long-poll thread against the scripted HTTP server: started by a
// getwork reply's X-Long-Polling header or by a template's long-poll id,
// pushed work replacing the miners' work, a failed poll aging it, and a TLS
// server's plain-text location refused.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rpc_test_support.h"
#include "source/longpoll.h"
#include "source/supervisor.h"
#include "source_fixtures.h"
#include "util/clock.h"
#include "util/json.h"

namespace {

// Drives a Supervisor's long polling with scripted HTTP replies and checks the requests sent, the
// log and the work that reaches a recording port. Each test writes its replies as a JSON array in
// the order they are to be served, changes the config if it must, and calls the fixture's start();
// the first fetch() then takes the reply that names a long-poll location. Polling runs beside the
// test, so the tests wait with eventually() or on the live log before they check its results.
std::string getwork_reply(int first, const std::string &extra = "", const std::string &result_extra = "")
{
    // The body is JSON inside a JSON string. extra lands in the outer object, so it uses plain
    // quotes and ends with a comma; result_extra lands in the inner one, so it starts with a comma
    // and escapes its quotes.
    return "{" + extra + R"("body": "{\"result\": {\"data\": \")" + hex_bytes(first, 128) +
           R"(\", \"target\": \")" + std::string(56, 'f') + R"(00000000\")" + result_extra +
           R"(}, \"error\": null, \"id\": 0}"})";
}

struct Request {
    std::string path, body;
};

std::vector<Request> requests(const scripted_server &srv)
{
    std::vector<Request> r;
    util::JsonPtr reqs(srv.requests());
    size_t i;
    json_t *req;
    // The strings belong to reqs and are copied before it frees them. Each record needs a string
    // path and body: json_string_value gives null for anything else, which std::string cannot
    // take.
    json_array_foreach(reqs.get(), i, req)
        r.push_back({json_string_value(json_object_get(req, "path")), json_string_value(json_object_get(req, "body"))});
    return r;
}

class LongPollThread : public ::testing::Test {
protected:
    LongPollThread()
    {
        cfg.userpass = "u:p";
        cfg.want_stratum = false;
        cfg.want_gbt = false;
        cfg.fail_pause = 1;
    }
    source::Supervisor &start(const scripted_server &srv)
    {
        // ASSERT macros need a void function, so failures here are only recorded and the test goes
        // on.
        EXPECT_GT(srv.port(), 0);
        cfg.url = srv.url();
        sup = std::make_unique<source::Supervisor>(cfg, port.ports());
        EXPECT_TRUE(sup->start());
        return *sup;
    }

    LogFlags flags{false};
    source::SourceConfig cfg;
    RecordingPort port;
    // Declared last, so it is destroyed first, while cfg and port still exist.
    std::unique_ptr<source::Supervisor> sup;
};

TEST_F(LongPollThread, HeaderStartsGetworkLongPollingWhosePushReplacesTheWork)
{
    scripted_server srv("[" + getwork_reply(0, R"("headers": [["X-Long-Polling", "/LP"]], )") + ", " +
                        getwork_reply(0x10, "", R"(, \"submitold\": true)") + R"(, {"status": 500}])");
    LiveLog log;
    source::Supervisor &s = start(srv);
    ASSERT_EQ(s.fetch().kind, source::Fetched::Kind::work);
    const int64_t before = util::mono_seconds();
    ASSERT_TRUE(log.wait_for("LONGPOLL pushed new work")) << log.text();
    // The poll after the push fails: the work counts as 60 seconds older,
    // and long polling ends until a reply names a location again.
    ASSERT_TRUE(eventually([&] { return !s.longpoll_active(); })) << log.text() << requests(srv).size();
    source::CurrentWork cur = port.current();
    // Fetched work goes to the caller, not to the port, so the push is the first generation there.
    EXPECT_EQ(cur.gen, 1u);
    // The pushed data starts with bytes 10 11 12 13, read as a little-endian word.
    EXPECT_EQ(cur.work.data[0], 0x13121110u);
    // Allows 5 seconds for the push to arrive. Work that came at before + 2 and was aged reads
    // before - 58, under the limit of before - 55; without aging it would fail.
    EXPECT_LE(cur.time, before + 5 - 60);
    // Only the pushed reply carried submitold, so the flag must have come from the poll.
    EXPECT_TRUE(s.submit_old());
    EXPECT_GE(port.restarts(), 2);
    EXPECT_TRUE(log.has("Long-polling activated for " + srv.url("/LP"))) << log.text();
    std::vector<Request> r = requests(srv);
    // The fetch, the poll that was answered with work and the one that got status 500; a fourth
    // would mean polling went on after the failure.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].path, "/");
    EXPECT_EQ(r[1].path, "/LP");
    EXPECT_EQ(r[1].body, source::longpoll_request(std::nullopt));
    EXPECT_EQ(r[2].path, "/LP");
}

TEST_F(LongPollThread, TemplateLongPollIdAndLocationAreUsed)
{
    // Must be set before start(), which builds the Supervisor from cfg.
    cfg.want_gbt = true;
    cfg.payout.script.assign(25, 0x51);
    // The long-poll id is escaped twice: the outer JSON turns id \\\"1 into id \"1, and the inner
    // one into id "1, the value the poll must send back.
    const std::string tmpl =
        R"({"body": "{\"result\": {\"height\": 7, \"version\": 536870912, \"previousblockhash\": \")" +
        std::string(64, '1') +
        R"(\", \"curtime\": 1700000000, \"bits\": \"207fffff\", \"transactions\": [], \"target\": \"7fffff)" +
        std::string(58, '0') +
        R"(\", \"coinbasevalue\": 5000000000, \"longpollid\": \"id \\\"1\", \"longpolluri\": \"/tmpl-lp\"}, \"id\": 0}"})";
    // The poll is held open: a poll that failed at once would end long
    // polling, on a busy machine before the check below.
    scripted_server srv("[" + tmpl + R"(, {"delay": 60}])");
    LiveLog log;
    source::Supervisor &s = start(srv);
    ASSERT_EQ(s.fetch().kind, source::Fetched::Kind::work) << log.text();
    EXPECT_TRUE(s.longpoll_active());
    // fetch() can return before the poll has been sent, so wait for the second request.
    ASSERT_TRUE(eventually([&] { return requests(srv).size() == 2; })) << log.text();
    std::vector<Request> r = requests(srv);
    EXPECT_EQ(r[1].path, "/tmpl-lp");
    EXPECT_EQ(r[1].body, source::longpoll_request("id \"1"));
    EXPECT_TRUE(log.wait_for("Long-polling activated for " + srv.url("/tmpl-lp"))) << log.text();
    EXPECT_TRUE(s.longpoll_active());
    // Ends the held poll while srv and log still exist; sup itself lives until the fixture goes.
    s.stop();
}

TEST_F(LongPollThread, TlsServerCannotSendTheCredentialsToAPlainLocation)
{
    cfg.net.cert = OREHOUND_SOURCE_DIR "/tests/integration/lib/tls/server.pem";
    scripted_server srv("[" + getwork_reply(0, R"("headers": [["X-Long-Polling", "http://127.0.0.1:1/LP"]], )") + "]",
                        true);
    LiveLog log;
    source::Supervisor &s = start(srv);
    ASSERT_EQ(s.fetch().kind, source::Fetched::Kind::work) << log.text();
    // A second reply offers the location again, yet the refusal may be logged only once, as
    // counted below.
    ASSERT_EQ(s.fetch().kind, source::Fetched::Kind::work) << log.text();
    EXPECT_TRUE(log.wait_for("Refusing long polling over plain HTTP from a TLS server at http://127.0.0.1:1/LP"))
        << log.text();
    EXPECT_TRUE(eventually([&] { return !s.longpoll_active(); }));
    s.stop();
    EXPECT_EQ(log.count("Refusing long polling"), 1u) << log.text();
    EXPECT_EQ(log.count("Long-polling activated"), 0u) << log.text();
}

// A poll the server holds open ends within about a second of stop().
TEST_F(LongPollThread, StopsDuringAPoll)
{
    scripted_server srv("[" + getwork_reply(0, R"("headers": [["X-Long-Polling", "/LP"]], )") + R"(, {"delay": 60}])");
    LiveLog log;
    source::Supervisor &s = start(srv);
    ASSERT_EQ(s.fetch().kind, source::Fetched::Kind::work);
    // Makes sure the poll has reached the server, so that stop() interrupts it rather than coming
    // before it.
    ASSERT_TRUE(eventually([&] { return requests(srv).size() == 2; })) << log.text();
    s.stop();
    EXPECT_EQ(log.count("LONGPOLL pushed new work"), 0u);
    EXPECT_EQ(port.current().gen, 0u);
}

}  // namespace
