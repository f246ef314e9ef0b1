// Work generation from several threads at once while the Stratum thread's
// handler replaces the job: every renewal of one job gets its own
// extranonce2, and the locks keep the job whole (run under ThreadSanitizer).
// Then the Stratum thread itself, run against real peers on 127.0.0.1.
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/stratum_stream.h"
#include "source/stratum_session.h"
#include "source/stratum_source.h"
#include "source_fixtures.h"
#include "support.h"

namespace {

TEST(StratumThreads, ConcurrentRenewalsNeverRepeatAnExtranonce2)
{
    net::StratumStream stream{net::ConnectionSettings{}};
    source::StratumSession session(stream, {.redirect = source::StratumSession::Redirect::follow, .stop = nullptr, .pool = 0});
    ASSERT_TRUE(session.subscribe_reply("{\"id\":1,\"result\":[[],\"abababab\",3]}", source::StratumSession::RpcErrors::logged));
    auto notify = [&](int n) {
        std::string line = "{\"id\":null,\"method\":\"mining.notify\",\"params\":[\"job" + std::to_string(n) +
                           "\",\"" + std::string(64, '1') + "\",\"0100\",\"ffff\",[\"" + std::string(64, '2') +
                           "\"],\"20000000\",\"207fffff\",\"504e86ed\",false]}";
        ASSERT_EQ(session.handle_method(line), source::MethodResult::handled);
    };
    notify(0);

    RecordingPort board;
    constexpr int THREADS = 4, RENEWALS = 2000, JOBS = 20;
    std::vector<std::vector<std::string>> seen(THREADS);
    std::vector<std::thread> miners;
    for (int t = 0; t < THREADS; t++) {
        miners.emplace_back([t, &seen, &session, &board] {
            for (int i = 0; i < RENEWALS; i++) {
                source::JobWork next = session.next_work(hash::Algo::sha256d);
                if (next.kind == source::JobWork::Kind::work) {
                    const auto &s = std::get<work::StratumShare>(next.work.submit);
                    seen[t].push_back(s.job_id + "/" + to_hex(s.extranonce2.data(), s.extranonce2.size()));
                    board.install(std::move(next.work), 1);
                }
            }
        });
    }
    for (int j = 1; j < JOBS; j++) {
        notify(j);
        EXPECT_EQ(session.handle_method("{\"id\":null,\"method\":\"mining.set_difficulty\",\"params\":[" +
                                          std::to_string(j) + "]}"), source::MethodResult::handled);
        std::this_thread::yield();
    }
    for (auto &m : miners)
        m.join();

    std::set<std::string> all;
    size_t total = 0;
    for (auto &v : seen) {
        total += v.size();
        all.insert(v.begin(), v.end());
    }
    EXPECT_EQ(total, size_t(THREADS * RENEWALS));
    EXPECT_EQ(all.size(), total) << "an extranonce2 was handed out twice for one job";
    EXPECT_EQ(board.current().gen, total);
}

// The Stratum thread with a recording port in place of the miners. The
// retry count is 0, so the thread gives up on the first connection that
// fails for good: once every peer of a test is gone.
class StratumThread : public ::testing::Test {
protected:
    StratumThread()
    {
        cfg_.url = "stratum+tcp://127.0.0.1:1";
        cfg_.user = "u";
        cfg_.pass = "p";
        cfg_.retries = 0;
        cfg_.fail_pause = 1;
        cfg_.algo = hash::Algo::sha256d;
    }
    void start(const std::string &url)
    {
        ASSERT_TRUE(stratum_.start().ok());
        ASSERT_TRUE(stratum_.go(url));
    }
    // Accepts the thread's connection and answers its subscription and
    // authorization, then sends `after`.
    static void serve(StratumPeer &peer, const std::string &after, const std::string &xn1 = "f000000f")
    {
        ASSERT_TRUE(peer.accept_conn());
        EXPECT_NE(peer.read_line().find("mining.subscribe"), std::string::npos);
        peer.send("{\"id\":1,\"result\":[[[\"mining.notify\",\"s\"]],\"" + xn1 + "\",4],\"error\":null}\n");
        EXPECT_NE(peer.read_line().find("mining.authorize"), std::string::npos);
        peer.send("{\"id\":2,\"result\":true,\"error\":null}\n" + after);
        EXPECT_EQ(peer.read_line(), "{\"id\": 3, \"method\": \"mining.extranonce.subscribe\", \"params\": []}\n");
    }

    LogFlags flags_{true};
    source::SourceConfig cfg_;
    RecordingPort port_;
    source::StratumSource stratum_{cfg_, port_.ports()};
};

std::string job_line(const std::string &id, bool clean = false)
{
    return "{\"id\":null,\"method\":\"mining.notify\",\"params\":[\"" + id + "\",\"" + std::string(64, '1') +
           "\",\"0100\",\"ffff\",[],\"20000000\",\"207fffff\",\"504e86ed\"," + (clean ? "true" : "false") + "]}\n";
}

// The miners wait once the work is 120 s old; a pool that keeps sending
// the same job must keep its work young.
TEST_F(StratumThread, RepeatedJobRenewsTheWorkAge)
{
    LiveLog err;
    {
        StratumPeer peer;
        // Credentials in the URL (as an X-Stratum header may give them)
        // stay out of the log.
        std::string url = peer.url();
        url.insert(url.find("://") + 3, "worker:s3cret@");
        start(url);
        serve(peer, job_line("j1"));
        ASSERT_TRUE(eventually([&] { return port_.job_id() == "j1"; })) << err.text();
        EXPECT_EQ(stratum_.sessions_opened(), 1u);
        const uint64_t gen = port_.current().gen;
        port_.renew(1);  // as if the job had come long ago
        peer.send(job_line("j1"));
        EXPECT_TRUE(eventually([&] { return port_.current().time > 1; })) << err.text();
        EXPECT_EQ(port_.job_id(), "j1");
        EXPECT_EQ(port_.current().gen, gen);  // the same work, renewed
        // A new job that asks for clean work restarts the miners.
        const int restarts = port_.restarts();
        peer.send(job_line("j2", true));
        EXPECT_TRUE(eventually([&] { return port_.job_id() == "j2"; })) << err.text();
        EXPECT_TRUE(eventually([&] { return port_.restarts() > restarts; }));
        EXPECT_TRUE(err.wait_for("Stratum requested work restart"));
    }
    EXPECT_TRUE(eventually([&] { return port_.gave_up(); })) << err.text();
    EXPECT_TRUE(err.has("Starting Stratum on stratum+tcp://127.0.0.1:"));
    EXPECT_FALSE(err.has("s3cret")) << err.text();
    EXPECT_TRUE(err.has("Stratum connection interrupted"));
    EXPECT_TRUE(err.has("...terminating workio thread")) << err.text();
}

// A reconnection request to a host where nothing listens: the thread goes
// back to the URL it was given at once, without giving up (-r 0 here).
TEST_F(StratumThread, FailedRedirectionReturnsToTheConfiguredUrl)
{
    int dead_port;
    {
        StratumPeer gone;
        dead_port = gone.port();
    }
    LiveLog err;
    {
        StratumPeer home;
        start(home.url());
        serve(home, job_line("j1") + "{\"id\":null,\"method\":\"client.reconnect\",\"params\":[\"127.0.0.1\"," +
                        std::to_string(dead_port) + ",0]}\n");
        EXPECT_EQ(home.read_line(), "");  // the thread hangs up
        home.close_conn();
        serve(home, job_line("j2"));
        EXPECT_TRUE(eventually([&] { return port_.job_id() == "j2"; })) << err.text();
        EXPECT_FALSE(port_.gave_up());
        EXPECT_EQ(stratum_.sessions_opened(), 2u);
    }
    EXPECT_TRUE(eventually([&] { return port_.gave_up(); })) << err.text();
    EXPECT_TRUE(err.has("Server requested reconnection to stratum+tcp://127.0.0.1:" + std::to_string(dead_port)));
    EXPECT_TRUE(err.has("Stratum connection failed: "));
    EXPECT_TRUE(err.has("Returning to stratum+tcp://127.0.0.1:")) << err.text();
}

// The pool's verdicts reach the port, the reason only through the filter;
// a reply without an id, or that is no JSON, is no verdict.
TEST_F(StratumThread, VerdictsAndRejectReasonsThatCannotForgeLogLines)
{
    LiveLog err;
    {
        StratumPeer peer;
        start(peer.url());
        serve(peer, "{\"id\":null,\"result\":true}\nnot json\n{\"id\":4,\"result\":true,\"error\":null}\n"
                    "{\"id\":4,\"result\":false,\"error\":[23,\"low\\r\\u001b[2J\\nforged\",null]}\n");
        EXPECT_TRUE(eventually([&] { return port_.verdicts().size() == 2; }));
    }
    std::vector<RecordingPort::Verdict> v = port_.verdicts();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_TRUE(v[0].accepted);
    EXPECT_FALSE(v[0].reason);
    EXPECT_FALSE(v[1].accepted);
    ASSERT_TRUE(v[1].reason);
    EXPECT_EQ(*v[1].reason, "low??[2J?forged");
    EXPECT_TRUE(err.has("JSON decode failed(")) << err.text();
}

// With a difficulty to suggest: it goes out after the subscription and
// before the authorization, and the extranonce subscription after it. The
// pool's errors in answer to either are neither a failed authorization
// nor a share verdict; only the reply with the submission's id is one.
TEST_F(StratumThread, ExtensionRequestsAndTheirAnswers)
{
    cfg_.suggest_difficulty = 0.25;
    LiveLog err;
    {
        StratumPeer peer;
        start(peer.url());
        ASSERT_TRUE(peer.accept_conn());
        EXPECT_NE(peer.read_line().find("mining.subscribe"), std::string::npos);
        peer.send("{\"id\":1,\"result\":[[[\"mining.notify\",\"s\"]],\"f000000f\",4],\"error\":null}\n");
        EXPECT_EQ(peer.read_line(), "{\"id\": 5, \"method\": \"mining.suggest_difficulty\", \"params\": [0.25]}\n");
        EXPECT_NE(peer.read_line().find("mining.authorize"), std::string::npos);
        peer.send("{\"id\":5,\"result\":null,\"error\":[-3,\"Method not found\",null]}\n"
                  "{\"id\":2,\"result\":true,\"error\":null}\n" + job_line("j1"));
        EXPECT_EQ(peer.read_line(), "{\"id\": 3, \"method\": \"mining.extranonce.subscribe\", \"params\": []}\n");
        peer.send("{\"id\":3,\"result\":false,\"error\":[20,\"Not supported.\",null]}\n"
                  "{\"id\":7,\"result\":false,\"error\":null}\n"
                  "{\"id\":4,\"result\":true,\"error\":null}\n"
                  "{\"id\":4,\"result\":false,\"error\":null}\n");
        // Lines are taken in order: once the last is counted, all are.
        EXPECT_TRUE(eventually([&] {
            const std::vector<RecordingPort::Verdict> v = port_.verdicts();
            return !v.empty() && !v.back().accepted;
        })) << err.text();
        EXPECT_EQ(stratum_.sessions_opened(), 1u);
    }
    std::vector<RecordingPort::Verdict> v = port_.verdicts();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_TRUE(v[0].accepted);
    EXPECT_TRUE(err.has("DEBUG: suggesting Stratum difficulty 0.25")) << err.text();
    EXPECT_TRUE(err.has("DEBUG: mining.extranonce.subscribe answered: result false, error [20,\"Not supported.\",null]"))
        << err.text();
    EXPECT_FALSE(err.has("Stratum authentication failed"));
}

// The thread ends promptly when stopped, whatever it is waiting for.
TEST_F(StratumThread, StopsWhileWaitingForTheServer)
{
    StratumPeer peer;
    start(peer.url());
    ASSERT_TRUE(peer.accept_conn());
    EXPECT_NE(peer.read_line().find("mining.subscribe"), std::string::npos);
    stratum_.stop();  // waiting for the subscription's reply
    EXPECT_FALSE(stratum_.started());
    EXPECT_FALSE(stratum_.wait_session(0, 0));
}

}  // namespace
