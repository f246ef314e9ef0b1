// The pool list against real peers on 127.0.0.1: failing over, coming
// back after a recheck, shares only for the pool their work came from, and
// a single pool that gives up as it always did.
#include <string>

#include <gtest/gtest.h>

#include "source/pools.h"
#include "source_fixtures.h"
#include "support.h"

namespace {

// A job on the block whose previous hash is all prev digits.
std::string job_line(const std::string &id, char prev = '1')
{
    return "{\"id\":null,\"method\":\"mining.notify\",\"params\":[\"" + id + "\",\"" + std::string(64, prev) +
           "\",\"0100\",\"ffff\",[],\"20000000\",\"207fffff\",\"504e86ed\",true]}\n";
}

// Accepts a connection and answers its subscription and authorization;
// then sends after.
void answer(StratumPeer &peer, const std::string &after = "", const std::string &xn1 = "f000000f")
{
    ASSERT_TRUE(peer.accept_conn());
    EXPECT_NE(peer.read_line().find("mining.subscribe"), std::string::npos);
    peer.send("{\"id\":1,\"result\":[[[\"mining.notify\",\"s\"]],\"" + xn1 + "\",4],\"error\":null}\n");
    EXPECT_NE(peer.read_line().find("mining.authorize"), std::string::npos);
    peer.send("{\"id\":2,\"result\":true,\"error\":null}\n" + after);
}

// A session's connection: answered, and then its extranonce subscription.
void serve(StratumPeer &peer, const std::string &after = "", const std::string &xn1 = "f000000f")
{
    answer(peer, after, xn1);
    EXPECT_NE(peer.read_line().find("mining.extranonce.subscribe"), std::string::npos);
}

// A recheck's probe: answered like a session with a job, then it hangs up.
void serve_probe(StratumPeer &peer)
{
    answer(peer, job_line("probe"));
    EXPECT_EQ(peer.read_line(), "");
    peer.close_conn();
}

source::SourceConfig pool_cfg(const std::string &url, const std::string &user)
{
    source::SourceConfig c;
    c.url = url;
    c.user = user;
    c.pass = "secret-" + user;
    c.retries = 0;
    c.fail_pause = 1;
    c.algo = hash::Algo::sha256d;
    c.want_longpoll = false;
    return c;
}

class PoolList : public ::testing::Test {
protected:
    RecordingPort port_;
    source::PoolsConfig cfg_;
    std::string job() { return port_.job_id(); }
    unsigned board_pool() { return port_.current().work.pool; }
};

// A fails: B takes over with its own work. A is back: the recheck finds it
// and A takes over again. Each pool's shares go to that pool only.
TEST_F(PoolList, FailsOverAndReturnsToTheFirstPoolThatWorks)
{
    LiveLog err;
    auto a = std::make_unique<StratumPeer>();
    StratumPeer b;
    const int a_port = a->port();
    cfg_.list = {pool_cfg(a->url(), "wA"), pool_cfg(b.url(), "wB")};
    cfg_.recheck = 2;
    source::Pools pools(cfg_, port_, port_);
    ASSERT_TRUE(pools.start());

    serve(*a, job_line("a1"));
    serve_probe(b);  // the first round tells the backup's state
    ASSERT_TRUE(eventually([&] { return job() == "a1"; })) << err.text();
    EXPECT_EQ(board_pool(), 0u);
    EXPECT_TRUE(pools.stratum_active());
    const work::Work a_work = port_.current().work;

    a.reset();  // A's server is gone: no connection, retries (0) used up
    const std::string a_url = "stratum+tcp://127.0.0.1:" + std::to_string(a_port);
    ASSERT_TRUE(err.wait_for("Switching from pool 1 (" + a_url + ") to pool 2 (" + b.url() + ")")) << err.text();
    EXPECT_FALSE(err.has("terminating workio thread")) << err.text();  // nothing ends
    serve(b, job_line("b1", '2'), "b000000b");
    ASSERT_TRUE(eventually([&] { return job() == "b1"; })) << err.text();
    EXPECT_EQ(board_pool(), 1u);
    EXPECT_FALSE(port_.gave_up());
    EXPECT_EQ(pools.switches(), 1u);
    std::vector<source::PoolStatus> st = pools.status();
    ASSERT_EQ(st.size(), 2u);
    EXPECT_FALSE(st[0].active);
    EXPECT_FALSE(st[0].up);
    EXPECT_TRUE(st[1].active);
    EXPECT_TRUE(eventually([&] { return pools.status()[1].up; }));

    // A share of A's work: A is gone, so it is dropped, not sent to B.
    EXPECT_EQ(pools.submit(a_work), source::Attempt::ok);
    EXPECT_EQ(port_.discarded(), (std::vector<RecordingPort::Discard>{{0, true}}));
    // B's own share goes to B.
    const work::Work b_work = port_.current().work;
    EXPECT_EQ(pools.submit(b_work), source::Attempt::ok);
    std::string line = b.read_line();
    EXPECT_NE(line.find("mining.submit"), std::string::npos) << line;
    EXPECT_NE(line.find("\"wB\""), std::string::npos) << line;

    // A is back on its port: the next recheck returns to it.
    StratumPeer a2(a_port);
    serve_probe(a2);
    ASSERT_TRUE(err.wait_for("Switching from pool 2 (" + b.url() + ") to pool 1 (" + a_url + ")")) << err.text();
    serve(a2, job_line("a2", '3'));
    ASSERT_TRUE(eventually([&] { return job() == "a2"; })) << err.text();
    EXPECT_EQ(board_pool(), 0u);
    EXPECT_EQ(pools.switches(), 2u);
    st = pools.status();
    EXPECT_TRUE(st[0].active);
    EXPECT_TRUE(st[1].up) << "B was left working";

    // B was left behind working, on another chain: a share of its work is
    // judged against B's block, not against the board's (A's), and asks B
    // whether old shares count.
    auto stale = [&](const work::Work &w) {
        return pools.stale(w, port_.snapshot());
    };
    EXPECT_FALSE(stale(b_work));
    EXPECT_FALSE(stale(port_.current().work));
    EXPECT_FALSE(pools.submit_old(1));
    // Its session stands for a while, and a share of its work still goes
    // to it, with its verdict counted for it.
    EXPECT_EQ(pools.submit(b_work), source::Attempt::ok);
    line = b.read_line();
    EXPECT_NE(line.find("mining.submit"), std::string::npos) << line;
    b.send("{\"id\":4,\"result\":true,\"error\":null}\n");
    ASSERT_TRUE(eventually([&] { return !port_.verdicts().empty(); }));
    EXPECT_EQ(port_.verdicts()[0].pool, 1u);
    EXPECT_TRUE(port_.verdicts()[0].accepted);
    EXPECT_EQ(a2.read_line(500), "");  // nothing of B's reached A
    // B moves to a new block while left behind: its old share is stale now.
    b.send(job_line("b2", '4'));
    EXPECT_TRUE(eventually([&] { return stale(b_work); }));

    // Credentials never reach the log.
    EXPECT_FALSE(err.has("secret-")) << err.text();
}

// HTTP primary down: the work I/O thread's used-up retries move to the
// Stratum backup, whose work the miners then make themselves.
TEST_F(PoolList, HttpPrimaryFailsOverToStratumBackup)
{
    LiveLog err;
    int dead_port;
    {
        StratumPeer gone;
        dead_port = gone.port();
    }
    StratumPeer b;
    cfg_.list = {pool_cfg("http://127.0.0.1:" + std::to_string(dead_port) + "/", "wA"), pool_cfg(b.url(), "wB")};
    cfg_.recheck = 600;
    source::Pools pools(cfg_, port_, port_);
    ASSERT_TRUE(pools.start());
    serve_probe(b);
    EXPECT_EQ(pools.fetch().kind, source::Fetched::Kind::failed);
    EXPECT_FALSE(pools.stratum_active());
    ASSERT_TRUE(pools.fail_over(0));
    EXPECT_TRUE(err.has("Switching from pool 1 (http://127.0.0.1:" + std::to_string(dead_port) + "/) to pool 2 ("))
        << err.text();
    EXPECT_TRUE(pools.stratum_active());
    EXPECT_EQ(pools.fetch().kind, source::Fetched::Kind::switched);
    serve(b, job_line("b1"));
    ASSERT_TRUE(eventually([&] { return job() == "b1"; })) << err.text();
    EXPECT_EQ(board_pool(), 1u);
    // The miners' own renewals carry the pool too.
    source::JobWork next = pools.next_stratum_work();
    ASSERT_EQ(next.kind, source::JobWork::Kind::work);
    EXPECT_EQ(next.work.pool, 1u);
}

// A pool whose retries ran out after a recheck had left it is failed, but
// the pool that is active now stays.
TEST_F(PoolList, RetriesUsedUpOnAPoolLeftBehindFailOnlyThatPool)
{
    LiveLog err;
    StratumPeer a, b;
    cfg_.list = {pool_cfg(a.url(), "wA"), pool_cfg(b.url(), "wB")};
    cfg_.recheck = 600;
    source::Pools pools(cfg_, port_, port_);
    ASSERT_TRUE(pools.start());
    serve(a, job_line("a1"));
    serve_probe(b);
    ASSERT_TRUE(eventually([&] { return job() == "a1" && pools.status()[1].up; })) << err.text();
    EXPECT_TRUE(pools.fail_over(1));
    EXPECT_EQ(pools.switches(), 0u);
    std::vector<source::PoolStatus> st = pools.status();
    EXPECT_TRUE(st[0].active);
    EXPECT_TRUE(st[0].up);
    EXPECT_FALSE(st[1].up);
    EXPECT_FALSE(err.has("Switching")) << err.text();
}

// One pool: no failover, and used-up retries end the work I/O as before.
TEST_F(PoolList, SinglePoolGivesUpAsBefore)
{
    LiveLog err;
    auto a = std::make_unique<StratumPeer>();
    cfg_.list = {pool_cfg(a->url(), "wA")};
    source::Pools pools(cfg_, port_, port_);
    ASSERT_TRUE(pools.start());
    serve(*a, job_line("a1"));
    ASSERT_TRUE(eventually([&] { return job() == "a1"; })) << err.text();
    EXPECT_FALSE(pools.fail_over(0));
    a.reset();
    EXPECT_TRUE(eventually([&] { return port_.gave_up(); })) << err.text();
    EXPECT_FALSE(err.has("Switching")) << err.text();
    EXPECT_EQ(pools.switches(), 0u);
}

}  // namespace
