// The work I/O thread, run as a real thread against the scripted HTTP
// server: fetching, the retry policy, the fall-back to getwork, the three
// submission texts, stale shares and the accepted/total lines.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/options.h"
#include "mining/miner.h"
#include "mining/workio.h"
#include "rpc_test_support.h"
#include "stratum/stratum.h"
#include "util/thread_queue.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

// The two fetch requests as the thread must send them, byte for byte. Tests compare them whole
// with the bodies the server recorded, so a change of spacing, key order or the closing CRLF in
// the request text fails here.
const char getwork_req[] = "{\"method\": \"getwork\", \"params\": [], \"id\":0}\r\n";
const char gbt_req[] =
    "{\"jsonrpc\": \"2.0\",\"method\": \"getblocktemplate\", \"params\": [{\"capabilities\": "
    "[\"coinbasetxn\", \"coinbasevalue\", \"longpoll\", \"workid\"], \"rules\": [\"segwit\"]}], "
    "\"id\":0}\r\n";

// Gives count consecutive byte values from first as two lower-case hex digits each, wrapping after
// ff: hex_bytes(254, 3) is "feff00".
std::string hex_bytes(int first, int count)
{
    std::string s;
    char b[3];
    for (int i = 0; i < count; i++) {
        snprintf(b, sizeof b, "%02x", (first + i) & 0xff);
        s += b;
    }
    return s;
}

// The answer to every getwork fetch: data bytes counting up from 0.
std::string getwork_reply()
{
    // The body is JSON inside a JSON string, hence the escaped quotes. The match text occurs in a
    // getwork fetch but not in a getwork share, whose params open with a space and a quote, nor in
    // a template request. The target is 56 f digits and 8 zeros: seven words of ones, then a zero
    // word.
    return R"({"match": "\"params\": []", "body": "{\"result\": {\"data\": \")" + hex_bytes(0, 128) + R"(\", \"target\": \")" +
           std::string(56, 'f') + R"(00000000\"}, \"error\": null, \"id\": 0}"})";
}

// Runs workio_thread on table_[1] while the test plays the miner on table_[0]. Commands go in
// through push(), fetched work comes back through answer(), and everything the thread logs lands
// in capture_. The usual order is start(), pushes, a barrier() where shares must be finished, then
// stop(), and only then the checks of the log. Options and counters are globals, so SetUp gives
// each test known values.
class WorkioThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        opt_n_threads = 1;
        // Entry 0 is the miner, entry 1 the work I/O thread, matching work_thr_id below. thr_info
        // points into this vector's storage, so the table must not be resized after SetUp.
        table_.resize(2);
        for (auto &e : table_)
            e.queue = tq_new();
        thr_info = table_.data();
        work_thr_id = 1;
        hashrates_[0] = 0;
        thr_hashrates = hashrates_;
        pthread_mutex_lock(&stats_lock);
        // The share lines print running totals, so tests that expect "1/1" need both counters at
        // zero.
        accepted_count = rejected_count = 0;
        pthread_mutex_unlock(&stats_lock);
        have_gbt = false;
        allow_getwork = true;
        have_stratum = false;
        submit_old = false;
        // With -1 the thread keeps retrying through all six refusals of the passing-refusals test.
        // Tests that want it to give up set 0 or more.
        opt_retries = -1;
        opt_fail_pause = 1;
        // Several tests look for lines marked "DEBUG:", which need this switch.
        opt_debug = true;
        pthread_mutex_lock(&g_work_lock);
        memset(&g_work, 0, sizeof g_work);
        pthread_mutex_unlock(&g_work_lock);
    }
    void TearDown() override
    {
        // A failed ASSERT leaves a test before its own stop(). The thread must be joined before
        // the queues it waits on are freed and the globals it reads are cleared.
        if (running_)
            stop();
        for (auto &e : table_)
            tq_free(e.queue);
        thr_info = nullptr;
        thr_hashrates = nullptr;
        opt_debug = false;
        have_gbt = true;
        have_stratum = false;
        // start() made this copy with strdup. Setting it to null afterwards keeps the free() in
        // the next test's start() harmless.
        free(rpc_url);
        rpc_url = nullptr;
    }
    // An ASSERT in a helper returns only from the helper, so after a failure here the test body
    // still runs on.
    void start(const scripted_server &srv)
    {
        ASSERT_GT(srv.port(), 0);
        // Tests that loop call start() once per round, each with a new server and port, so the
        // earlier URL is released first.
        free(rpc_url);
        rpc_url = strdup(srv.url().c_str());
        rpc_userpass = const_cast<char *>("u:p");
        // Made before the thread, so that its first lines are captured too.
        capture_ = std::make_unique<stderr_capture>();
        ASSERT_EQ(pthread_create(&thread_, nullptr, workio_thread, &table_[1]), 0);
        // Set only once the thread exists, because it decides whether TearDown joins.
        running_ = true;
    }
    // Ends the thread (a null item) unless it ended by itself; returns the log.
    std::string stop()
    {
        // Only for a thread that is still running. Tests in which the thread gives up by itself
        // join it directly and clear running_, since a thread must not be joined twice.
        tq_push(table_[1].queue, nullptr);
        pthread_join(thread_, nullptr);
        running_ = false;
        // Read after the join, when the thread can write no more lines. text() also ends the
        // capture.
        return capture_->text();
    }
    // The command and its share are handed over with the push; no test touches or frees them
    // afterwards.
    void push(int kind, work *submission = nullptr)
    {
        auto *wc = static_cast<workio_cmd *>(calloc(1, sizeof(workio_cmd)));
        wc->kind = kind;
        // Names the queue the answer goes to, the one answer() reads.
        wc->thr = &table_[0];
        wc->submission = submission;
        ASSERT_TRUE(tq_push(table_[1].queue, wc));
    }
    // The answer to a get-work command, waiting at most a minute.
    work *answer()
    {
        // The limit is a point in wall-clock time, not a duration, hence now plus 60 seconds.
        struct timespec limit = {time(nullptr) + 60, 0};
        return static_cast<work *>(tq_pop(table_[0].queue, &limit));
    }
    // Handled in order: the answer to a get-work command pushed after
    // other commands means they are done.
    void barrier()
    {
        // This makes a real fetch, so the server records one more getwork request, which tests
        // must count among the bodies.
        push(WORKIO_GET);
        work *w = answer();
        ASSERT_TRUE(w);
        free(w);
    }
    // A share on the current block (previous-block hash as in g_work).
    work *share(uint32_t nonce)
    {
        // Word i holds the byte i four times, for example word 5 is 0x05050505. Such a word reads
        // the same in either byte order, so only words a test sets itself, like the nonce in word
        // 19, show how the thread orders bytes.
        auto *w = static_cast<work *>(calloc(1, sizeof(work)));
        for (int i = 0; i < 32; i++)
            w->data[i] = 0x01010101u * static_cast<uint32_t>(i);
        w->data[19] = nonce;
        pthread_mutex_lock(&g_work_lock);
        // 32 bytes from word 1 are words 1 to 8, the previous-block hash. Copying them into g_work
        // makes the share current; a test that wants a stale one changes g_work after this call.
        memcpy(&g_work.data[1], &w->data[1], 32);
        pthread_mutex_unlock(&g_work_lock);
        return w;
    }
    std::vector<std::string> bodies(const scripted_server &srv)
    {
        std::vector<std::string> r;
        json_t *reqs = srv.requests();
        size_t i;
        json_t *req;
        // The string belongs to the JSON value. push_back copies it into the vector before the
        // array is released below.
        json_array_foreach(reqs, i, req) r.push_back(json_string_value(json_object_get(req, "body")));
        json_decref(reqs);
        return r;
    }

    std::vector<thr_info_entry> table_;
    double hashrates_[1];
    pthread_t thread_{};
    bool running_ = false;
    std::unique_ptr<stderr_capture> capture_;
};

// Counts occurrences, overlapping ones included, because the search resumes one character after
// the last hit.
size_t count(const std::string &log, const std::string &what)
{
    size_t n = 0;
    for (size_t p = log.find(what); p != std::string::npos; p = log.find(what, p + 1))
        n++;
    return n;
}

TEST_F(WorkioThread, FetchesGetworkAndAnswersOnTheSendersQueue)
{
    scripted_server srv("[" + getwork_reply() + "]");
    start(srv);
    push(WORKIO_GET);
    work *w = answer();
    ASSERT_TRUE(w);
    // The reply's data starts with the bytes 00 01 02 03, read as a little-endian word. In the
    // target the 56 f digits fill words 0 to 6 and leave word 7 zero.
    EXPECT_EQ(w->data[0], 0x03020100u);
    EXPECT_EQ(w->target[0], 0xffffffffu);
    EXPECT_EQ(w->target[7], 0u);
    free(w);
    std::string log = stop();
    EXPECT_EQ(bodies(srv), std::vector<std::string>{getwork_req});
    EXPECT_NE(log.find("DEBUG: got new work in "), std::string::npos) << log;
}

TEST_F(WorkioThread, RetriesAreBoundedByTheRetryCount)
{
    // The first attempt is not a retry: 0 gives one request and no retry line, 2 gives three
    // requests and two retry lines. Both end with one terminating line.
    for (int retries : {0, 2}) {
        SCOPED_TRACE(retries);
        scripted_server srv(R"([{"status": 500}])");
        opt_retries = retries;
        start(srv);
        push(WORKIO_GET);
        pthread_join(thread_, nullptr);  // the thread gives up by itself
        // Already joined above, so TearDown must not join again.
        running_ = false;
        std::string log = capture_->text();
        EXPECT_EQ(bodies(srv).size(), static_cast<size_t>(retries + 1));
        EXPECT_EQ(count(log, "json_rpc_call failed, retry after 1 seconds"), static_cast<size_t>(retries));
        EXPECT_EQ(count(log, "json_rpc_call failed, terminating workio thread"), 1u) << log;
        // The queue is frozen: later commands are refused.
        EXPECT_FALSE(tq_push(table_[1].queue, &log));
        // The next round uses the same queue, and its push would be refused while the queue is
        // frozen.
        tq_thaw(table_[1].queue);
    }
}

// A JSON-RPC 2.0 error as a current node sends it: HTTP 200, no "result".
std::string node_error(int code, const std::string &message)
{
    // The message is pasted in unescaped, two JSON levels deep. Any escape in it must therefore be
    // written for both levels, as the forged message further down does.
    return R"({"body": "{\"jsonrpc\": \"2.0\", \"error\": {\"code\": )" +
           std::to_string(code) + R"(, \"message\": \")" + message + R"(\"}, \"id\": 0}"})";
}

TEST_F(WorkioThread, AServerWithoutTheTemplateMethodSendsTheRestOfTheRunToGetwork)
{
    struct { const char *name; std::string refusal; } cases[] = {
        {"HTTP 404", R"({"match": "getblocktemplate", "status": 404})"},
        {"method not found", node_error(-32601, "Method not found")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The round before cleared this flag, so it has to be set again for the thread to try the
        // template first.
        have_gbt = true;
        scripted_server srv("[" + c.refusal + ", " + getwork_reply() + "]");
        start(srv);
        push(WORKIO_GET);
        work *w = answer();
        ASSERT_TRUE(w);
        free(w);
        // A second fetch after the fall-back. It goes straight to getwork, which gives the third
        // body expected below and shows that the choice lasts beyond one command.
        barrier();
        std::string log = stop();
        tq_thaw(table_[1].queue);  // frozen by the thread's end
        EXPECT_FALSE(have_gbt);
        EXPECT_EQ(count(log, "getblocktemplate failed, falling back to getwork"), 1u) << log;
        EXPECT_EQ(bodies(srv), (std::vector<std::string>{gbt_req, getwork_req, getwork_req}));
    }
}

// A node in initial sync, without peers or starting up answers with HTTP
// 200 and an error that passes; the template is asked for until it comes,
// each kind of answer quoted once (through the log filter).
TEST_F(WorkioThread, PassingRefusalsOfTheTemplateAreRetriedWithTheTemplateAndQuotedOncePerKind)
{
    have_gbt = true;
    // Six refusals are retried here, so the pause between them is set to nothing.
    opt_fail_pause = 0;
    const int saved_script_size = pk_script_size;
    // A payout script has to be present: with size 0 the template leads to getwork instead, as a
    // later test shows.
    pk_script_size = 25;
    memset(pk_script, 0x51, 25);
    const std::string tmpl = R"({"body": "{\"result\": {\"height\": 7, \"version\": 536870912, )"
                             R"(\"previousblockhash\": \")" + std::string(64, '1') +
                             R"(\", \"curtime\": 1700000000, \"bits\": \"207fffff\", \"transactions\": [], )"
                             R"(\"target\": \"7fffff)" + std::string(58, '0') +
                             R"(\", \"coinbasevalue\": 5000000000}, \"id\": 0}"})";
    const std::string sync = "Bitcoin Core is in initial sync and waiting for blocks...";
    const std::string forged = R"(x\\n[2026-01-01 00:00:00] forged\\u001b[31m)";
    // The codes arrive as -10, -10, -9, -28, -1, -10. The second is the same kind as the first and
    // is not quoted, which leaves five quotes, two of them for -10. The closing getwork answer
    // would serve a fall-back, which would then show in the recorded bodies.
    scripted_server srv("[" + node_error(-10, sync) + ", " + node_error(-10, sync) + ", " +
                        node_error(-9, "Bitcoin Core is not connected!") + ", " +
                        node_error(-28, "Loading block index...") + ", " + node_error(-1, forged) + ", " +
                        node_error(-10, sync) + ", " + tmpl + ", " + getwork_reply() + "]");
    start(srv);
    push(WORKIO_GET);
    work *w = answer();
    // Stopped before the ASSERT, so that the log is at hand for the failure message and the script
    // size is restored even if the test ends there.
    std::string log = stop();
    pk_script_size = saved_script_size;
    ASSERT_TRUE(w) << log;
    EXPECT_EQ(w->height, 7);
    work_clear(w);
    free(w);
    EXPECT_TRUE(have_gbt);
    EXPECT_EQ(bodies(srv), std::vector<std::string>(7, gbt_req));
    EXPECT_EQ(count(log, "falling back to getwork"), 0u) << log;
    EXPECT_EQ(count(log, "json_rpc_call failed, retry after 0 seconds"), 6u) << log;
    // Logged again when the kind changes, not while it stays.
    EXPECT_EQ(count(log, "getblocktemplate failed (code -10): " + sync), 2u) << log;
    EXPECT_EQ(count(log, "getblocktemplate failed (code -9): Bitcoin Core is not connected!"), 1u) << log;
    EXPECT_EQ(count(log, "getblocktemplate failed (code -28): Loading block index..."), 1u) << log;
    // Each control byte is logged as a question mark, so the forged text stays inside the line
    // that quotes it.
    EXPECT_EQ(count(log, "getblocktemplate failed (code -1): x?[2026-01-01 00:00:00] forged?[31m\n"), 1u) << log;
    EXPECT_EQ(count(log, "getblocktemplate failed (code"), 5u) << log;
    EXPECT_EQ(count(log, "JSON-RPC call failed"), 0u) << log;
    EXPECT_EQ(count(log, "\n[2026-01-01 00:00:00] forged"), 0u) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
}

TEST_F(WorkioThread, TemplateAnswered404WithoutGetworkIsRetriedWithTheTemplate)
{
    have_gbt = true;
    // With getwork ruled out there is nothing to fall back to. The 404 then counts as an ordinary
    // failure: one request, one retry with the same template text, and the thread ends.
    allow_getwork = false;
    opt_retries = 1;
    scripted_server srv(R"([{"status": 404}])");
    start(srv);
    push(WORKIO_GET);
    pthread_join(thread_, nullptr);
    running_ = false;
    std::string log = capture_->text();
    allow_getwork = true;
    EXPECT_TRUE(have_gbt);
    EXPECT_EQ(bodies(srv), (std::vector<std::string>{gbt_req, gbt_req}));
    EXPECT_EQ(count(log, "falling back to getwork"), 0u) << log;
    EXPECT_EQ(count(log, "json_rpc_call failed, retry after 1 seconds"), 1u) << log;
    EXPECT_EQ(count(log, "json_rpc_call failed, terminating workio thread"), 1u) << log;
}

TEST_F(WorkioThread, TemplateWithoutPayoutAddressIsFetchedAgainWithGetworkIntoAFreshRecord)
{
    // The template decoder takes the height before it finds that no
    // payout address is configured; getwork work must not keep it.
    have_gbt = true;
    const int saved_script_size = pk_script_size;
    pk_script_size = 0;
    const std::string tmpl = R"({"match": "getblocktemplate", "body": "{\"result\": {\"height\": 7, \"version\": 536870912, )"
                             R"(\"previousblockhash\": \")" + std::string(64, '1') +
                             R"(\", \"curtime\": 1700000000, \"bits\": \"1d00ffff\", \"transactions\": [], )"
                             R"(\"coinbasevalue\": 5000000000}, \"error\": null, \"id\": 0}"})";
    scripted_server srv("[" + tmpl + ", " + getwork_reply() + "]");
    start(srv);
    push(WORKIO_GET);
    work *w = answer();
    std::string log = stop();
    pk_script_size = saved_script_size;
    ASSERT_TRUE(w) << log;
    // The template carried height 7, so a zero shows that nothing of it remained in the record
    // filled by getwork.
    EXPECT_EQ(w->height, 0);
    EXPECT_EQ(w->txs_hex, nullptr);
    EXPECT_EQ(w->workid, nullptr);
    EXPECT_EQ(w->data[0], 0x03020100u);  // the getwork data
    work_clear(w);
    free(w);
    EXPECT_FALSE(have_gbt);
    EXPECT_EQ(bodies(srv), (std::vector<std::string>{gbt_req, getwork_req}));
    EXPECT_EQ(count(log, "No payout address provided, switching to getwork"), 1u) << log;
}

TEST_F(WorkioThread, NoProtocolAllowedIsAFailedFetch)
{
    // SetUp already turned the template off, so neither protocol is left. The message appears
    // twice, for the first attempt and the single retry.
    allow_getwork = false;
    opt_retries = 1;
    scripted_server srv("[" + getwork_reply() + "]");
    start(srv);
    push(WORKIO_GET);
    pthread_join(thread_, nullptr);
    running_ = false;
    std::string log = capture_->text();
    EXPECT_EQ(count(log, "No usable protocol"), 2u) << log;
    EXPECT_EQ(count(log, "json_rpc_call failed, terminating workio thread"), 1u);
}

TEST_F(WorkioThread, GetworkSharesAreSentAsLittleEndianWordsAndAccounted)
{
    scripted_server srv(R"([{"body": "{\"result\": true, \"error\": null}"},
        {"body": "{\"result\": false, \"error\": null}", "headers": [["X-Reject-Reason", "high-hash"]]},
        )" + getwork_reply() + "]");
    start(srv);
    push(WORKIO_SUBMIT, share(0xdeadbeef));
    push(WORKIO_SUBMIT, share(0x01020304));
    barrier();
    std::string log = stop();

    std::string data;
    for (int i = 0; i < 32; i++)
        data += hex_bytes(i, 1) + hex_bytes(i, 1) + hex_bytes(i, 1) + hex_bytes(i, 1);
    std::vector<std::string> b = bodies(srv);
    ASSERT_EQ(b.size(), 3u);
    std::string want = data;
    // Word 19 starts at hex digit 152, eight digits per word. The nonce 0xdeadbeef goes out lowest
    // byte first, as "efbeadde".
    want.replace(19 * 8, 8, "efbeadde");
    EXPECT_EQ(b[0], "{\"method\": \"getwork\", \"params\": [ \"" + want + "\" ], \"id\":1}\r\n");
    want.replace(19 * 8, 8, "04030201");
    EXPECT_EQ(b[1], "{\"method\": \"getwork\", \"params\": [ \"" + want + "\" ], \"id\":1}\r\n");

    // The rate is 0.00 because SetUp zeroed the only miner's hash rate.
    size_t first = log.find("accepted: 1/1 (100.00%), 0.00 khash/s (yay!!!)");
    size_t second = log.find("accepted: 1/2 (50.00%), 0.00 khash/s (booooo)");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_NE(second, std::string::npos) << log;
    EXPECT_LT(first, second);
    EXPECT_NE(log.find("DEBUG: reject reason: high-hash"), std::string::npos);
}

TEST_F(WorkioThread, StaleSharesAreDroppedUnlessOldSharesAreAllowed)
{
    scripted_server srv(R"([{"body": "{\"result\": true}"}, )" + getwork_reply() + "]");
    start(srv);
    for (bool old : {false, true}) {
        work *w = share(1);
        pthread_mutex_lock(&g_work_lock);
        // Word 3 lies within the previous-block hash, so the share no longer matches. share()
        // copies the hash anew in each round, so this flip makes a mismatch both times.
        g_work.data[3] ^= 1;  // a new block arrived meanwhile
        pthread_mutex_unlock(&g_work_lock);
        submit_old = old;
        push(WORKIO_SUBMIT, w);
        barrier();
    }
    std::string log = stop();
    std::vector<std::string> b = bodies(srv);
    ASSERT_EQ(b.size(), 3u);  // fetch, old share, fetch
    EXPECT_EQ(b[0], getwork_req);
    EXPECT_NE(b[1].find("\"params\": [ \""), std::string::npos);
    EXPECT_EQ(count(log, "DEBUG: stale work detected, discarding"), 1u) << log;
    EXPECT_EQ(count(log, "accepted: 1/1 (100.00%)"), 1u);
}

TEST_F(WorkioThread, HttpWorkReachingSubmissionAfterTheSwitchToStratumIsDiscarded)
{
    scripted_server srv("[" + getwork_reply() + "]");
    start(srv);
    // Set before the push, so the thread finds Stratum active when it takes the share. The share
    // has no job_id and no extranonce2, from which a mining.submit line is built.
    have_stratum = true;
    push(WORKIO_SUBMIT, share(7));
    barrier();  // under Stratum the fetch returns an empty record
    std::string log = stop();
    EXPECT_EQ(count(log, "DEBUG: stale work detected, discarding"), 1u) << log;
    EXPECT_EQ(log.find("mining.submit"), std::string::npos);
    EXPECT_EQ(log.find("stratum_send_line failed"), std::string::npos);
    EXPECT_EQ(bodies(srv).size(), 1u);  // only the barrier's fetch
}

TEST_F(WorkioThread, BlocksAreSubmittedWithBigEndianHeaderAndRetriedUnchanged)
{
    // Five answers for four shares, since the first share is sent twice. A null result and an
    // object with a null member count as accepted; a string and the number 5 count as rejected.
    // The totals therefore run 1/1, 1/2, 2/3, 2/4.
    scripted_server srv(R"([{"status": 500},
        {"body": "{\"result\": null, \"error\": null}"},
        {"body": "{\"result\": \"rejected: high-hash\", \"error\": null}"},
        {"body": "{\"result\": {\"a\": 1, \"b\": null}, \"error\": null}"},
        {"body": "{\"result\": 5, \"error\": null}"}, )" + getwork_reply() + "]");
    start(srv);
    for (int i = 0; i < 4; i++) {
        work *w = share(0x11223344);
        // The transaction text is what makes this go out as submitblock: have_gbt is false here,
        // and the same share without it is sent as getwork.
        w->txs_hex = strdup("01abcdef");
        if (i == 0)
            w->workid = strdup("job \"7\"");
        push(WORKIO_SUBMIT, w);
    }
    barrier();
    std::string log = stop();

    std::string header;  // words 0..19 most significant byte first
    // Here the nonce 0x11223344 appears as "11223344", highest byte first, the reverse of the
    // getwork shares.
    for (int i = 0; i < 20; i++)
        header += i == 19 ? "11223344" : hex_bytes(i, 1) + hex_bytes(i, 1) + hex_bytes(i, 1) + hex_bytes(i, 1);
    // The quotes in the work id arrive escaped, so job "7" stays one JSON string. Only the first
    // share carries an id; the others end their params after the block.
    const std::string with_id = "{\"jsonrpc\": \"2.0\",\"method\": \"submitblock\", \"params\": [\"" + header +
                                "01abcdef\", {\"workid\": \"job \\\"7\\\"\"}], \"id\":1}\r\n";
    const std::string without_id = "{\"jsonrpc\": \"2.0\",\"method\": \"submitblock\", \"params\": [\"" + header +
                                   "01abcdef\"], \"id\":1}\r\n";
    std::vector<std::string> b = bodies(srv);
    // The failed attempt, its retry, three more shares and the barrier's fetch.
    ASSERT_EQ(b.size(), 6u);
    EXPECT_EQ(b[0], with_id);
    EXPECT_EQ(b[1], with_id);  // the retry sends the same text
    EXPECT_EQ(b[2], without_id);
    EXPECT_EQ(b[3], without_id);
    EXPECT_EQ(b[4], without_id);

    EXPECT_EQ(count(log, "submit_upstream_work json_rpc_call failed"), 1u) << log;
    EXPECT_EQ(count(log, "...retry after 1 seconds"), 1u);
    EXPECT_NE(log.find("accepted: 1/1 (100.00%), 0.00 khash/s (yay!!!)"), std::string::npos);
    EXPECT_NE(log.find("accepted: 1/2 (50.00%), 0.00 khash/s (booooo)"), std::string::npos);
    EXPECT_NE(log.find("DEBUG: reject reason: rejected: high-hash"), std::string::npos);
    EXPECT_NE(log.find("accepted: 2/3 (66.67%), 0.00 khash/s (yay!!!)"), std::string::npos);
    EXPECT_NE(log.find("DEBUG: reject reason: {\"a\": 1, \"b\": null}"), std::string::npos);
    EXPECT_NE(log.find("accepted: 2/4 (50.00%), 0.00 khash/s (booooo)"), std::string::npos);
}

// Makes the Stratum connection to a plain socket listening on 127.0.0.1;
// *lfd gets the listening socket, *cfd the accepted peer.
void connect_stratum_to_plain_peer(int *lfd, int *cfd)
{
    *lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at zero, so the system picks a free one, which getsockname reads back for
    // the URL.
    ASSERT_EQ(bind(*lfd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(*lfd, 1), 0);
    socklen_t alen = sizeof addr;
    getsockname(*lfd, reinterpret_cast<sockaddr *>(&addr), &alen);
    std::string url = "stratum+tcp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    // This can finish before accept() is called, because the kernel completes the handshake for a
    // listening socket. One thread can therefore play both ends.
    ASSERT_TRUE(stratum_connect(&stratum, url.c_str()));
    pollfd p = {*lfd, POLLIN, 0};
    // Bounds the wait to ten seconds; accept() alone could block for good.
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    *cfd = accept(*lfd, nullptr, nullptr);
}

// Under Stratum a share goes out as one "mining.submit" line on the
// Stratum connection; the peer here is a plain listening socket.
TEST_F(WorkioThread, StratumSharesAreSentAsMiningSubmitLines)
{
    int lfd = -1, cfd = -1;
    // An ASSERT inside the helper would only return from the helper. This wrapper ends the test as
    // well, so no code runs on with a bad descriptor.
    ASSERT_NO_FATAL_FAILURE(connect_stratum_to_plain_peer(&lfd, &cfd));

    char *saved_user = rpc_user;
    rpc_user = const_cast<char *>("wor\"ker");
    scripted_server srv("[" + getwork_reply() + "]");
    start(srv);
    have_stratum = true;
    work *w = share(0x04030201);
    // Words 17 and 19 go out lowest byte first: 0x5f5e1000 becomes "00105e5f" and the nonce
    // 0x04030201 becomes "01020304". The extranonce2 bytes keep their order, "0000beef".
    w->data[17] = 0x5f5e1000;
    w->job_id = strdup("job-1");
    w->extranonce2_len = 4;
    w->extranonce2 = static_cast<unsigned char *>(malloc(4));
    memcpy(w->extranonce2, "\x00\x00\xbe\xef", 4);
    push(WORKIO_SUBMIT, w);

    std::string got;
    // TCP may deliver the line in pieces, so reading goes on until the newline, a closed
    // connection or ten seconds without data.
    while (got.find('\n') == std::string::npos) {
        pollfd c = {cfd, POLLIN, 0};
        if (poll(&c, 1, 10000) != 1)
            break;
        char buf[512];
        ssize_t n = recv(cfd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    // The thread must have ended before the user name is put back and the connection it writes to
    // is closed.
    std::string log = stop();
    rpc_user = saved_user;
    stratum_disconnect(&stratum);
    close(cfd);
    close(lfd);
    // The user name is outside input: escaped so it cannot change the line.
    EXPECT_EQ(got, "{\"method\": \"mining.submit\", \"params\": [\"wor\\\"ker\", \"job-1\", "
                   "\"0000beef\", \"00105e5f\", \"01020304\"], \"id\":4}\n") << log;
    EXPECT_TRUE(bodies(srv).empty());  // nothing went over HTTP
}

// Standard error redirected into a file that can be read while threads
// still write to it (stderr_capture's text() ends its capture).
class live_log {
public:
    live_log() : file_(tmpfile())
    {
        // Flushed first, so text still buffered goes to the old destination and not into the file.
        fflush(stderr);
        saved_ = dup(2);
        dup2(fileno(file_), 2);
    }
    ~live_log()
    {
        // The reverse of the constructor: pending text goes to the file, then descriptor 2 returns
        // to its earlier target, and only then is the file closed.
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        fclose(file_);
    }
    std::string text() const
    {
        std::string out;
        char buf[4096];
        ssize_t n;
        // pread takes its own position and leaves the file offset alone. Descriptor 2 shares that
        // offset, so an ordinary seek and read would move the place where other threads write
        // next.
        for (off_t pos = 0; (n = pread(fileno(file_), buf, sizeof buf, pos)) > 0; pos += n)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }
    bool wait_for(const std::string &what) const
    {
        // A thousand looks 10 ms apart, so it gives up after about ten seconds. Each look rereads
        // the whole file.
        for (int i = 0; i < 1000; i++) {
            if (text().find(what) != std::string::npos)
                return true;
            usleep(10 * 1000);
        }
        return false;
    }

private:
    FILE *file_;
    int saved_;
};

// A share that could not be written because the Stratum connection had
// just dropped waits for the next session, not the whole retry pause (30 s
// here): once the Stratum thread has opened one, it goes out at once, or
// is dropped when the new session has another extranonce1.
TEST_F(WorkioThread, StratumShareIsRetriedAsSoonAsASessionOpens)
{
    for (bool same_session : {true, false}) {
        SCOPED_TRACE(same_session);
        // Longer than the ten-second waits below, so a share that is sent or dropped within them
        // cannot have sat out the pause.
        opt_fail_pause = 30;
        stratum_disconnect(&stratum);
        scripted_server srv("[" + getwork_reply() + "]");
        capture_.reset();  // a new capture made before the old one ends would be undone by it
        start(srv);
        live_log log;
        have_stratum = true;
        work *w = share(0x04030201);
        w->job_id = strdup("j");
        w->extranonce2_len = 4;
        w->extranonce2 = static_cast<unsigned char *>(calloc(1, 4));
        // Ties the share to the session current now; a later change of session_gen makes it belong
        // to an old one.
        w->stratum_session = stratum.session_gen;
        push(WORKIO_SUBMIT, w);
        // Once this line appears the first attempt has failed, so the connection opened next
        // cannot serve it by accident.
        ASSERT_TRUE(log.wait_for("...retry after 30 seconds")) << log.text();

        int lfd = -1, cfd = -1;
        ASSERT_NO_FATAL_FAILURE(connect_stratum_to_plain_peer(&lfd, &cfd));
        if (!same_session) {
            pthread_mutex_lock(&stratum.job_lock);
            // Plays a new session whose extranonce1 differs, for which the waiting share is no
            // longer valid. In the other round the number stays and the share may go out.
            stratum.session_gen++;
            pthread_mutex_unlock(&stratum.job_lock);
        }
        // The test takes the Stratum thread's part here and announces the session, which cuts the
        // pause short.
        stratum_session_opened();
        if (same_session) {
            std::string got;
            pollfd c = {cfd, POLLIN, 0};
            char buf[512];
            ssize_t n = 0;
            while (got.find('\n') == std::string::npos && poll(&c, 1, 10000) == 1 &&
                   (n = recv(cfd, buf, sizeof buf, 0)) > 0)
                got.append(buf, static_cast<size_t>(n));
            EXPECT_NE(got.find("\"mining.submit\""), std::string::npos) << log.text();
        } else {
            EXPECT_TRUE(log.wait_for("stale work detected")) << log.text();
        }
        barrier();  // the share is done with
        // One failure in both rounds: the second attempt either got through or never reached the
        // connection.
        EXPECT_EQ(count(log.text(), "submit_upstream_work stratum_send_line failed"), 1u) << log.text();
        stop();
        tq_thaw(table_[1].queue);
        close(cfd);
        close(lfd);
        stratum_disconnect(&stratum);
        pthread_mutex_lock(&stratum.job_lock);
        // Back to the starting number for the next round and for later tests, since the connection
        // object is global.
        stratum.session_gen = 0;
        pthread_mutex_unlock(&stratum.job_lock);
    }
}

TEST_F(WorkioThread, RejectReasonsReachTheLogAsOneLineWithoutControlBytes)
{
    // No thread is started here; share_result is called directly, so a local capture is enough.
    stderr_capture cap;
    share_result(false, "high-hash\n[2026-01-01 00:00:00] forged\x1b[31m");
    std::string log = cap.text();
    EXPECT_NE(log.find("DEBUG: reject reason: high-hash?[2026-01-01 00:00:00] forged?[31m\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
}

TEST_F(WorkioThread, TheRateInTheShareLineSumsTheMinersRates)
{
    // From 1000000 hashes per second up the decimals are dropped. Just below, 999.999 is rounded
    // to two places and prints as "1000.00", and 1234 gives 1.234, printed as "1.23".
    struct { double rate; const char *text; } cases[] = {
        {1000000.0, "1000 khash/s"},
        {999999.0, "1000.00 khash/s"},
        {1234.0, "1.23 khash/s"},
    };
    for (const auto &c : cases) {
        hashrates_[0] = c.rate;
        // A new capture for every case, because text() ends the one it is called on.
        stderr_capture cap;
        share_result(true, nullptr);
        EXPECT_NE(cap.text().find(c.text), std::string::npos) << c.rate;
    }
}

}  // namespace
