// Work generation from Stratum jobs: real blocks rebuilt from their
// coinbase and Merkle branch, the extranonce2 counter, share targets, and
// jobs that no longer fit the session.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jansson.h>

#include "app/options.h"
#include "mining/miner.h"
#include "mining/work.h"
#include "stratum/session.h"
#include "stratum/stratum.h"
#include "stratum_peer.h"
#include "support.h"

namespace {

std::string hex(const std::vector<unsigned char> &v)
{
    return to_hex(v.data(), v.size());
}

std::string reversed_hex(const std::vector<unsigned char> &v, size_t from, size_t len)
{
    std::vector<unsigned char> part(v.begin() + long(from), v.begin() + long(from + len));
    std::reverse(part.begin(), part.end());
    return hex(part);
}

// Frees what work generation puts into g_work and zero-fills it.
void clear_work()
{
    free(g_work.job_id);
    free(g_work.extranonce2);
    memset(static_cast<void *>(&g_work), 0, sizeof(g_work));
}

uint32_t be32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

class StratumWork : public ::testing::Test {
protected:
    void SetUp() override
    {
        stratum_ctx_reset(&stratum);
        clear_work();
        g_work_time = 0;
        opt_algo = ALGO_SHA256D;
        opt_debug = false;
    }
    void TearDown() override
    {
        stratum_ctx_reset(&stratum);
        clear_work();
        opt_algo = ALGO_SCRYPT;
        opt_debug = false;
    }

    static void set_session(const std::string &xn1_hex, size_t xn2_size)
    {
        std::vector<unsigned char> xn1 = from_hex(xn1_hex);
        free(stratum.extranonce1);
        stratum.extranonce1 = static_cast<unsigned char *>(malloc(xn1.size() + 1));
        if (!xn1.empty())
            memcpy(stratum.extranonce1, xn1.data(), xn1.size());
        stratum.extranonce1_size = xn1.size();
        stratum.extranonce2_size = xn2_size;
    }

    static void notify(const std::string &id, const std::string &coinb1 = "0100",
                       const std::string &coinb2 = "ffff", const std::string &ntime = "504e86ed")
    {
        std::string line = "{\"id\":null,\"method\":\"mining.notify\",\"params\":[\"" + id + "\",\"" +
                           std::string(64, '0') + "\",\"" + coinb1 + "\",\"" + coinb2 +
                           "\",[],\"20000000\",\"207fffff\",\"" + ntime + "\",false]}";
        ASSERT_TRUE(stratum_handle_method(&stratum, line.c_str()));
    }

    static bool gen()
    {
        pthread_mutex_lock(&g_work_lock);
        bool ok = stratum_gen_work();
        pthread_mutex_unlock(&g_work_lock);
        return ok;
    }

    static std::string work_xn2() { return to_hex(g_work.extranonce2, g_work.extranonce2_len); }
    static std::string job_xn2() { return to_hex(stratum.job.extranonce2, stratum.job.extranonce2_size); }
};

// Each real block's coinbase is split around an extranonce1 and an
// extranonce2 taken from its own bytes; the generated header must then be
// the block's header, word for word.
TEST_F(StratumWork, RebuildsRealHeaders)
{
    json_t *cases = load_vector_cases("merkle.json");
    ASSERT_GT(json_array_size(cases), 0u);
    size_t i;
    json_t *c;
    json_array_foreach(cases, i, c) {
        SCOPED_TRACE(json_string_value(json_object_get(c, "id")));
        std::vector<unsigned char> header = from_hex(json_string_value(json_object_get(c, "header_hex")));
        std::vector<unsigned char> cb = from_hex(json_string_value(json_object_get(c, "coinbase_tx_hex")));
        ASSERT_EQ(header.size(), 80u);
        size_t at = 42, xn2_size = 1 + i % 8;  // inside every coinbase's script
        ASSERT_GT(cb.size(), at + 4 + xn2_size);
        set_session(hex({cb.begin() + at, cb.begin() + at + 4}), xn2_size);

        std::string prev;
        for (int w = 0; w < 8; w++)
            prev += reversed_hex(header, 4 + 4 * w, 4);
        std::string branch = "[";
        json_t *b;
        size_t j;
        json_array_foreach(json_object_get(c, "coinbase_merkle_branch_internal"), j, b)
            branch += std::string(j ? "," : "") + "\"" + json_string_value(b) + "\"";
        branch += "]";
        std::string line = "{\"id\":null,\"method\":\"mining.notify\",\"params\":[\"job" + std::to_string(i) +
                           "\",\"" + prev + "\",\"" + hex({cb.begin(), cb.begin() + at}) + "\",\"" +
                           hex({cb.begin() + at + 4 + xn2_size, cb.end()}) + "\"," + branch + ",\"" +
                           reversed_hex(header, 0, 4) + "\",\"" + reversed_hex(header, 72, 4) + "\",\"" +
                           reversed_hex(header, 68, 4) + "\",true]}";
        ASSERT_TRUE(stratum_handle_method(&stratum, line.c_str()));
        memcpy(stratum.job.extranonce2, cb.data() + at + 4, xn2_size);
        ASSERT_EQ(hex({stratum.job.coinbase, stratum.job.coinbase + stratum.job.coinbase_size}), hex(cb));

        ASSERT_TRUE(gen());
        for (int w = 0; w < 19; w++) {
            EXPECT_EQ(g_work.data[w], be32(header.data() + 4 * w)) << "word " << w;
        }
        EXPECT_EQ(work_xn2(), hex({cb.begin() + at + 4, cb.begin() + at + 4 + xn2_size}));
        EXPECT_STREQ(g_work.job_id, ("job" + std::to_string(i)).c_str());
        EXPECT_EQ(g_work.data[19], 0u);
        // The next renewal has another extranonce2 and so another root.
        uint32_t root0 = g_work.data[9];
        ASSERT_TRUE(gen());
        EXPECT_NE(g_work.data[9], root0);
    }
    json_decref(cases);
}

TEST_F(StratumWork, ExtranonceCounter)
{
    struct {
        const char *start;  // the job's bytes before a call
        const char *work;   // what the work gets
        const char *after;  // the job's bytes afterwards
    } cases[] = {
        {"00000000", "00000000", "01000000"},
        {"01000000", "01000000", "02000000"},
        {"ff000000", "ff000000", "00010000"},
        {"ffff0000", "ffff0000", "00000100"},
        {"ffffffff", "ffffffff", "00000000"},
        {"feffffff", "feffffff", "ffffffff"},
    };
    set_session("f000000f", 4);
    notify("1");
    for (auto &c : cases) {
        std::vector<unsigned char> start = from_hex(c.start);
        memcpy(stratum.job.extranonce2, start.data(), 4);
        ASSERT_TRUE(gen());
        EXPECT_EQ(work_xn2(), c.work);
        EXPECT_EQ(job_xn2(), c.after);
    }
    // A single byte wraps on its own.
    set_session("f000000f", 1);
    notify("2");
    stratum.job.extranonce2[0] = 0xff;
    ASSERT_TRUE(gen());
    EXPECT_EQ(work_xn2(), "ff");
    EXPECT_EQ(job_xn2(), "00");
}

TEST_F(StratumWork, FixedWordsWhateverTheWorkHeld)
{
    set_session("f000000f", 4);
    notify("1");
    memset(g_work.data, 0xaa, sizeof(g_work.data));
    g_work.height = 77;
    ASSERT_TRUE(gen());
    EXPECT_EQ(g_work.data[19], 0u);
    EXPECT_EQ(g_work.data[20], 0x80000000u);
    for (int w = 21; w < 31; w++) {
        EXPECT_EQ(g_work.data[w], 0u) << w;
    }
    EXPECT_EQ(g_work.data[31], 0x00000280u);
    EXPECT_EQ(g_work.data[17], 0xed864e50u);
    EXPECT_EQ(g_work.height, 77);
}

TEST_F(StratumWork, NoJobNoWork)
{
    set_session("f000000f", 4);
    g_work.data[0] = 5;
    EXPECT_FALSE(gen());
    EXPECT_EQ(g_work.data[0], 5u);
    EXPECT_EQ(g_work.job_id, nullptr);
}

TEST_F(StratumWork, DebugLineShowsNtimeAsSentAndTheJobIdFiltered)
{
    set_session("f000000f", 4);
    struct {
        const char *id;     // as in the notification's JSON text
        const char *shown;
    } cases[] = {{"ab", "ab"}, {"a\\r\\u001b[2J\\u009bb", "a??[2J?b"}};
    for (auto &c : cases) {
        notify(c.id, "0100", "ffff", "504e86ed");
        opt_debug = true;
        stderr_capture err;
        ASSERT_TRUE(gen());
        opt_debug = false;
        EXPECT_TRUE(err.has(std::string("DEBUG: job_id='") + c.shown + "' extranonce2=00000000 ntime=504e86ed\n"))
            << err.text();
    }
}

// target from the pool difficulty: as given under SHA-256d, 65536 times
// easier under scrypt.
TEST_F(StratumWork, TargetsFollowTheAlgorithm)
{
    json_t *cases = load_vector_cases("difficulty_target.json");
    size_t i;
    json_t *c;
    set_session("f000000f", 4);
    json_array_foreach(cases, i, c) {
        if (!json_is_true(json_object_get(c, "exact_in_64bit_mantissa")))
            continue;
        SCOPED_TRACE(json_string_value(json_object_get(c, "id")));
        double diff = json_real_value(json_object_get(c, "difficulty_float"));
        std::vector<uint32_t> expect;
        json_t *w;
        size_t j;
        json_array_foreach(json_object_get(c, "target_le_words"), j, w)
            expect.push_back(uint32_t(strtoul(json_string_value(w), nullptr, 16)));
        ASSERT_EQ(expect.size(), 8u);
        for (int algo : {ALGO_SHA256D, ALGO_SCRYPT}) {
            opt_algo = algo;
            stratum.next_difficulty = algo == ALGO_SCRYPT ? diff * 65536 : diff;
            notify("d" + std::to_string(i) + "-" + std::to_string(algo));
            ASSERT_TRUE(gen());
            EXPECT_EQ(std::vector<uint32_t>(g_work.target, g_work.target + 8), expect) << algo_names[algo];
        }
    }
    json_decref(cases);
    // Difficulty 1: word 7 = 0x0000ffff under scrypt, word 6 = 0xffff0000 under SHA-256d.
    stratum.next_difficulty = 1;
    notify("one");
    opt_algo = ALGO_SCRYPT;
    ASSERT_TRUE(gen());
    EXPECT_EQ(g_work.target[7], 0x0000ffffu);
    opt_algo = ALGO_SHA256D;
    ASSERT_TRUE(gen());
    EXPECT_EQ(g_work.target[6], 0xffff0000u);
    EXPECT_EQ(g_work.target[7], 0u);
}

// A new subscription may change extranonce1 or extranonce2_size while the
// job still has the old layout: no work from it until the next job. A
// resumed session works from the stored job at once.
TEST_F(StratumWork, JobOfAnotherSessionMakesNoWork)
{
    struct {
        const char *xn1;
        size_t xn2_size;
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
        set_session("f000000f", 4);
        notify(std::string("j") + c.xn1 + std::to_string(c.xn2_size), "01", "02");
        ASSERT_TRUE(gen());
        std::string before = to_hex(reinterpret_cast<unsigned char *>(g_work.data), sizeof(g_work.data));
        g_work_time = 1234;
        set_session(c.xn1, c.xn2_size);
        EXPECT_EQ(gen(), c.usable);
        std::string after = to_hex(reinterpret_cast<unsigned char *>(g_work.data), sizeof(g_work.data));
        if (c.usable) {
            EXPECT_NE(before, after);
            EXPECT_EQ(work_xn2(), "01000000");
        } else {
            EXPECT_EQ(before, after);
            EXPECT_EQ(g_work_time, 0);
            EXPECT_EQ(work_xn2(), "00000000");
            // The next notification rebuilds the job for the new session.
            notify(std::string("k") + c.xn1 + std::to_string(c.xn2_size), "01", "02");
            ASSERT_TRUE(gen());
            EXPECT_EQ(g_work.extranonce2_len, c.xn2_size);
            EXPECT_EQ(stratum.job.coinbase_size, 1 + strlen(c.xn1) / 2 + c.xn2_size + 1);
        }
    }
}

// A share found in one session and sent after a reconnection that brought
// another extranonce1 (or extranonce2_size) carries the old coinbase's
// merkle root; it is no longer of this session, even once the next
// notification has rebuilt the same job id. A resumed session keeps its
// shares.
TEST_F(StratumWork, SharesBelongToTheSessionTheyWereBuiltIn)
{
    struct {
        const char *reply;  // the next subscription's reply
        bool same;
    } cases[] = {
        {R"({"id":1,"result":[[["mining.notify","s1"]],"f000000f",4],"error":null})", true},
        {R"({"id":1,"result":[[["mining.notify","s2"]],"0badcafe",4],"error":null})", false},
        {R"({"id":1,"result":[[["mining.notify","s1"]],"f000000f",8],"error":null})", false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.reply);
        ASSERT_TRUE(stratum_subscribe_reply(
            &stratum, R"({"id":1,"result":[[["mining.notify","s1"]],"f000000f",4],"error":null})", true));
        notify("j1", "01", "02");
        ASSERT_TRUE(gen());
        work share = {};
        ASSERT_TRUE(work_copy_into(&share, &g_work));
        EXPECT_TRUE(stratum_work_in_session(&share));

        ASSERT_TRUE(stratum_subscribe_reply(&stratum, c.reply, true));
        EXPECT_EQ(stratum_work_in_session(&share), c.same);
        notify("j1", "01", "02");  // the same job id, rebuilt for this session
        ASSERT_TRUE(gen());
        EXPECT_EQ(stratum_work_in_session(&share), c.same);
        EXPECT_TRUE(stratum_work_in_session(&g_work));
        work_clear(&share);
    }
}

// The same job id after a change of extranonce2_size starts the counter
// afresh instead of carrying bytes of another width.
TEST_F(StratumWork, RepeatedJobAfterSizeChange)
{
    set_session("f000000f", 4);
    notify("j");
    ASSERT_TRUE(gen());
    ASSERT_TRUE(gen());
    EXPECT_EQ(job_xn2(), "02000000");
    set_session("f000000f", 8);
    notify("j");
    EXPECT_EQ(job_xn2(), "0000000000000000");
    set_session("f000000f", 8);
    notify("j");
    ASSERT_TRUE(gen());
    notify("j");
    EXPECT_EQ(job_xn2(), "0100000000000000");
}

}  // namespace
