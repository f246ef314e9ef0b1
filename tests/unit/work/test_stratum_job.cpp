// Stratum jobs: "mining.notify" parameters checked and laid out for the
// session, real blocks rebuilt from their coinbase and Merkle branch, the
// extranonce2 counter, share targets, and jobs that no longer fit the
// session.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jansson.h>

#include "util/log.h"
#include "notify_cases.h"
#include "work/stratum_job.h"
#include "work_test_support.h"

namespace {

using bytes = std::vector<unsigned char>;

std::string hex(const bytes &v)
{
    return hex_of(v);
}

std::string reversed_hex(const bytes &v, size_t from, size_t len)
{
    bytes part(v.begin() + long(from), v.begin() + long(from + len));
    std::reverse(part.begin(), part.end());
    return hex(part);
}

uint32_t be32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

using notify_cases::HASH;
using notify_cases::PREV;

work::StratumSessionIds session(const std::string &xn1_hex, size_t xn2_size, unsigned number = 1)
{
    work::StratumSessionIds s;
    s.extranonce1 = from_hex(xn1_hex);
    s.extranonce2_size = xn2_size;
    s.session = number;
    return s;
}

// A job of a short coinbase for session s.
work::StratumJob job_for(const work::StratumSessionIds &s, const std::string &id = "1",
                         const std::string &coinb1 = "0100", const std::string &coinb2 = "ffff",
                         double difficulty = 1.0, const work::StratumJob *previous = nullptr)
{
    util::JsonPtr p = parse_json(notify_cases::params(id, std::string(64, '0'), coinb1, coinb2, "[]", "20000000"));
    std::optional<work::StratumJob> job = work::parse_notify(p.get(), s, difficulty, previous);
    EXPECT_TRUE(job);
    return job.value_or(work::StratumJob{});
}

std::string job_xn2(const work::StratumJob &job)
{
    auto at = job.coinbase.begin() + long(job.extranonce2_offset);
    return hex(bytes(at, at + long(job.extranonce2_size)));
}

const work::StratumShare &share_of(const work::Work &w)
{
    return std::get<work::StratumShare>(w.submit);
}

TEST(ParseNotify, Checks)
{
    std::vector<notify_cases::Case> cases = notify_cases::checks();
    cases.insert(cases.end(), {{"{\"a\":1}", false, nullptr}, {"[]", false, nullptr}, {"null", false, nullptr}});
    const work::StratumSessionIds s = session("", 4);
    for (auto &c : cases) {
        SCOPED_TRACE(c.params);
        util::JsonPtr p = parse_json(c.params);
        log_capture log;
        EXPECT_EQ(work::parse_notify(p.get(), s, 1.0).has_value(), c.taken);
        if (c.log) {
            EXPECT_TRUE(log.has(c.log)) << log.text();
        } else {
            EXPECT_EQ(log.text(), "");
        }
    }
}

TEST(ParseNotify, LaysOutTheJob)
{
    const work::StratumSessionIds s = session("e1e2", 3);
    util::JsonPtr p = parse_json("[\"J\",\"" + PREV + "\",\"aabbcc\",\"ddee\",[\"" + HASH +
                                 "\"],\"20000001\",\"1d00ffff\",\"504e86ed\",true]");
    std::optional<work::StratumJob> job = work::parse_notify(p.get(), s, 2.5);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->job_id, "J");
    EXPECT_EQ(hex(job->coinbase), "aabbcce1e2000000ddee");
    EXPECT_EQ(job->extranonce2_offset, 5u);
    EXPECT_EQ(hex_of(job->prev_hash), PREV);
    ASSERT_EQ(job->merkle_branch.size(), 1u);
    EXPECT_EQ(hex_of(job->merkle_branch[0]), HASH);
    EXPECT_EQ(hex_of(job->version), "20000001");
    EXPECT_EQ(hex_of(job->nbits), "1d00ffff");
    EXPECT_EQ(hex_of(job->ntime), "504e86ed");
    EXPECT_TRUE(job->clean_jobs);
    EXPECT_EQ(job->difficulty, 2.5);
    EXPECT_EQ(hex(job->extranonce1), "e1e2");
    EXPECT_EQ(job->extranonce2_size, 3u);

    // The same job again keeps the extranonce2 counter; another id zeroes it.
    job->coinbase[5] = 9;
    work::StratumJob again = job_for(s, "J", "aabbcc", "ddee", 1.0, &*job);
    EXPECT_EQ(hex(again.coinbase), "aabbcce1e2090000ddee");
    EXPECT_FALSE(again.clean_jobs);
    EXPECT_TRUE(again.merkle_branch.empty());
    EXPECT_EQ(hex(job_for(s, "K", "aabbcc", "ddee", 1.0, &again).coinbase), "aabbcce1e2000000ddee");
    EXPECT_EQ(hex(job_for(s, "J", "aabbcc", "ddee", 1.0, nullptr).coinbase), "aabbcce1e2000000ddee");
}

// Each real block's coinbase is split around an extranonce1 and an
// extranonce2 taken from its own bytes; the work's header must then be
// the block's header, word for word.
TEST(JobToWork, RebuildsRealHeaders)
{
    json_t *cases = load_vector_cases("merkle.json");
    ASSERT_GT(json_array_size(cases), 0u);
    size_t i;
    json_t *c;
    json_array_foreach(cases, i, c) {
        SCOPED_TRACE(json_string_value(json_object_get(c, "id")));
        bytes header = from_hex(json_string_value(json_object_get(c, "header_hex")));
        bytes cb = from_hex(json_string_value(json_object_get(c, "coinbase_tx_hex")));
        ASSERT_EQ(header.size(), 80u);
        size_t at = 42, xn2_size = 1 + i % 8;  // inside every coinbase's script
        ASSERT_GT(cb.size(), at + 4 + xn2_size);
        const work::StratumSessionIds s = session(hex({cb.begin() + at, cb.begin() + at + 4}), xn2_size, 7);

        std::string prev;
        for (int w = 0; w < 8; w++)
            prev += reversed_hex(header, 4 + 4 * w, 4);
        std::string branch = "[";
        json_t *b;
        size_t j;
        json_array_foreach(json_object_get(c, "coinbase_merkle_branch_internal"), j, b)
            branch += std::string(j ? "," : "") + "\"" + json_string_value(b) + "\"";
        branch += "]";
        util::JsonPtr p = parse_json(notify_cases::params("job" + std::to_string(i), prev, hex({cb.begin(), cb.begin() + at}),
                                                 hex({cb.begin() + at + 4 + xn2_size, cb.end()}), branch,
                                                 reversed_hex(header, 0, 4),
                                                 ",\"" + reversed_hex(header, 72, 4) + "\",\"" +
                                                     reversed_hex(header, 68, 4) + "\",true"));
        std::optional<work::StratumJob> job = work::parse_notify(p.get(), s, 1.0);
        ASSERT_TRUE(job);
        std::copy(cb.begin() + at + 4, cb.begin() + at + 4 + xn2_size,
                  job->coinbase.begin() + long(job->extranonce2_offset));
        ASSERT_EQ(hex(job->coinbase), hex(cb));
        ASSERT_TRUE(work::job_fits_session(*job, s));

        work::Work w = work::job_to_work(*job, s.session, hash::Algo::sha256d);
        for (int k = 0; k < 19; k++)
            EXPECT_EQ(w.data[k], be32(header.data() + 4 * k)) << "word " << k;
        EXPECT_EQ(hex(share_of(w).extranonce2), hex({cb.begin() + at + 4, cb.begin() + at + 4 + xn2_size}));
        EXPECT_EQ(share_of(w).job_id, "job" + std::to_string(i));
        EXPECT_EQ(share_of(w).session, 7u);  // a share knows the session it was built in
        EXPECT_EQ(w.data[19], 0u);
        // The next renewal has another extranonce2 and so another root.
        work::Work next = work::job_to_work(*job, s.session, hash::Algo::sha256d);
        EXPECT_NE(next.data[9], w.data[9]);
    }
    json_decref(cases);
}

TEST(JobToWork, ExtranonceCounter)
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
    work::StratumJob job = job_for(session("f000000f", 4));
    for (auto &c : cases) {
        bytes start = from_hex(c.start);
        std::copy(start.begin(), start.end(), job.coinbase.begin() + long(job.extranonce2_offset));
        work::Work w = work::job_to_work(job, 1, hash::Algo::sha256d);
        EXPECT_EQ(hex(share_of(w).extranonce2), c.work);
        EXPECT_EQ(job_xn2(job), c.after);
    }
    // A single byte wraps on its own.
    work::StratumJob one = job_for(session("f000000f", 1), "2");
    one.coinbase[one.extranonce2_offset] = 0xff;
    work::Work w = work::job_to_work(one, 1, hash::Algo::sha256d);
    EXPECT_EQ(hex(share_of(w).extranonce2), "ff");
    EXPECT_EQ(job_xn2(one), "00");
}

TEST(JobToWork, FixedWords)
{
    work::StratumJob job = job_for(session("f000000f", 4));
    work::Work w = work::job_to_work(job, 1, hash::Algo::sha256d);
    EXPECT_EQ(w.data[19], 0u);
    EXPECT_EQ(w.data[20], 0x80000000u);
    for (int k = 21; k < 31; k++)
        EXPECT_EQ(w.data[k], 0u) << k;
    EXPECT_EQ(w.data[31], 0x00000280u);
    EXPECT_EQ(w.data[17], 0xed864e50u);
    EXPECT_EQ(w.height, 0);
}

TEST(JobToWork, DebugLineShowsNtimeAsSentAndTheJobIdFiltered)
{
    struct {
        const char *id;  // as in the notification's JSON text
        const char *shown;
    } cases[] = {{"ab", "ab"}, {"a\\r\\u001b[2J\\u009bb", "a??[2J?b"}};
    const work::StratumSessionIds s = session("f000000f", 4);
    for (auto &c : cases) {
        work::StratumJob job = job_for(s, c.id, "0100", "ffff");
        util::LogSettings debug;
        debug.debug = true;
        util::log_configure(debug);
        log_capture err;
        work::job_to_work(job, 1, hash::Algo::sha256d);
        util::log_configure(util::LogSettings{});
        EXPECT_TRUE(err.has(std::string("DEBUG: job_id='") + c.shown + "' extranonce2=00000000 ntime=504e86ed\n"))
            << err.text();
        // Without -D, no line.
        log_capture quiet;
        work::job_to_work(job, 1, hash::Algo::sha256d);
        EXPECT_EQ(quiet.text(), "");
    }
}

// The target from the pool difficulty: as given under SHA-256d, 65536
// times easier under scrypt.
TEST(JobToWork, TargetsFollowTheAlgorithm)
{
    json_t *cases = load_vector_cases("difficulty_target.json");
    size_t i;
    json_t *c;
    const work::StratumSessionIds s = session("f000000f", 4);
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
        for (hash::Algo algo : {hash::Algo::sha256d, hash::Algo::scrypt}) {
            work::StratumJob job = job_for(s, "d" + std::to_string(i), "0100", "ffff",
                                           algo == hash::Algo::scrypt ? diff * 65536 : diff);
            work::Work out = work::job_to_work(job, 1, algo);
            EXPECT_EQ(std::vector<uint32_t>(out.target.begin(), out.target.end()), expect) << hash::algo_name(algo);
        }
    }
    json_decref(cases);
    // Difficulty 1: word 7 = 0x0000ffff under scrypt, word 6 = 0xffff0000 under SHA-256d.
    work::StratumJob job = job_for(s, "one");
    EXPECT_EQ(work::job_to_work(job, 1, hash::Algo::scrypt).target[7], 0x0000ffffu);
    work::Work sha = work::job_to_work(job, 1, hash::Algo::sha256d);
    EXPECT_EQ(sha.target[6], 0xffff0000u);
    EXPECT_EQ(sha.target[7], 0u);
}

// A new subscription may change extranonce1 or extranonce2_size while the
// job still has the old layout: it no longer fits until the next job,
// which is laid out for the new session. A resumed session fits.
TEST(JobFitsSession, OnlyTheSessionItWasLaidOutFor)
{
    struct {
        const char *xn1;
        size_t xn2_size;
        bool fits;
    } cases[] = {
        {"f000000f", 4, true},     // resumed: same values
        {"f000000f", 100, false},  // wider extranonce2 would run past the coinbase
        {"f000000f", 1, false},
        {"0000000f", 4, false},    // another extranonce1: another session
        {"f0000000ff", 4, false},
        {"", 4, false},
    };
    const work::StratumJob job = job_for(session("f000000f", 4), "j", "01", "02");
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.xn1) + "/" + std::to_string(c.xn2_size));
        const work::StratumSessionIds now = session(c.xn1, c.xn2_size, 2);
        EXPECT_EQ(work::job_fits_session(job, now), c.fits);
        // The next notification builds the job for the new session.
        work::StratumJob next = job_for(now, "k", "01", "02", 1.0, &job);
        EXPECT_TRUE(work::job_fits_session(next, now));
        EXPECT_EQ(next.coinbase.size(), 1 + strlen(c.xn1) / 2 + c.xn2_size + 1);
        work::Work w = work::job_to_work(next, now.session, hash::Algo::sha256d);
        EXPECT_EQ(share_of(w).extranonce2.size(), c.xn2_size);
        EXPECT_EQ(share_of(w).session, 2u);
    }
}

// The same job id after a change of extranonce2_size starts the counter
// afresh instead of carrying bytes of another width.
TEST(ParseNotify, RepeatedJobAfterSizeChange)
{
    work::StratumJob job = job_for(session("f000000f", 4), "j");
    work::job_to_work(job, 1, hash::Algo::sha256d);
    work::job_to_work(job, 1, hash::Algo::sha256d);
    EXPECT_EQ(job_xn2(job), "02000000");
    work::StratumJob wide = job_for(session("f000000f", 8), "j", "0100", "ffff", 1.0, &job);
    EXPECT_EQ(job_xn2(wide), "0000000000000000");
    work::StratumJob again = job_for(session("f000000f", 8), "j", "0100", "ffff", 1.0, &wide);
    work::job_to_work(again, 1, hash::Algo::sha256d);
    work::StratumJob third = job_for(session("f000000f", 8), "j", "0100", "ffff", 1.0, &again);
    EXPECT_EQ(job_xn2(third), "0100000000000000");
}

}  // namespace
