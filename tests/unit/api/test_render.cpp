// The endpoint's two texts as functions of the figures: parsed back with
// jansson, and checked by Debian's promtool when it is there.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include <jansson.h>

#include "api/render.h"
#include "figures_samples.h"
#include "util/json.h"

namespace {

// Renders the full sample, parses it back and compares field by field, so the test depends on the
// values and not on key order or spacing.
TEST(RenderSummary, CarriesEveryFigureAsJson)
{
    const std::string text = api::render_summary(sample());
    json_error_t err;
    util::JsonPtr v = util::json_parse(text, 0, &err);
    // Stops the test here when the text does not parse, since everything below reads through the
    // parsed object; the parser's message and the text itself go into the failure.
    ASSERT_TRUE(v) << err.text << "\n" << text;
    json_t *o = v.get();
    auto str = [&](json_t *j, const char *k) { return std::string(json_string_value(json_object_get(j, k))); };
    auto num = [&](json_t *j, const char *k) { return json_number_value(json_object_get(j, k)); };
    auto integer = [&](json_t *j, const char *k) { return json_integer_value(json_object_get(j, k)); };

    EXPECT_EQ(str(o, "version"), "2.5.1");
    EXPECT_EQ(str(o, "algo"), "scrypt");
    json_t *engines = json_object_get(o, "engines");
    ASSERT_EQ(json_array_size(engines), 2u);
    EXPECT_STREQ(json_string_value(json_array_get(engines, 1)), "sse2");
    // Exact comparison of doubles works here because the sample uses values with a finite binary
    // form, such as 12.5, 0.25 and 600.5, which survive printing and parsing unchanged.
    EXPECT_EQ(num(o, "uptime"), 12.5);
    // The total is not a field the sample sets: it is the sum of the thread rates, 1000.5 +
    // 2000.25.
    EXPECT_EQ(num(o, "hashrate"), 3000.75);
    json_t *rates = json_object_get(o, "thread_hashrates");
    ASSERT_EQ(json_array_size(rates), 2u);
    EXPECT_EQ(json_number_value(json_array_get(rates, 0)), 1000.5);
    // Larger than 32 bits can hold, so a count narrowed on its way to the text would show up here.
    EXPECT_EQ(integer(o, "hashes"), 123456789012);
    EXPECT_EQ(num(o, "difficulty"), 0.5);
    EXPECT_EQ(str(o, "target"), kTarget);
    EXPECT_EQ(integer(o, "switches"), 3);
    EXPECT_EQ(num(o, "last_share_age"), 4.25);
    EXPECT_EQ(num(o, "last_accepted_age"), 600.5);
    EXPECT_EQ(num(o, "last_rejected_age"), 4.25);
    // The key must be present with a JSON null. A missing key gives a null pointer, for which
    // json_is_null is false, so leaving the key out fails too.
    EXPECT_TRUE(json_is_null(json_object_get(o, "last_job_age")));

    json_t *pools = json_object_get(o, "pools");
    ASSERT_EQ(json_array_size(pools), 2u);
    json_t *p1 = json_array_get(pools, 0), *p2 = json_array_get(pools, 1);
    // Pools are numbered from 1 in the output although they sit at index 0 and 1 in the array.
    EXPECT_EQ(integer(p1, "pool"), 1);
    EXPECT_EQ(str(p1, "url"), "stratum+tcp://pool.example:3333");
    EXPECT_TRUE(json_is_false(json_object_get(p1, "active")));
    EXPECT_TRUE(json_is_true(json_object_get(p1, "up")));
    EXPECT_EQ(integer(p1, "accepted"), 1);
    EXPECT_EQ(integer(p1, "rejected"), 2);
    EXPECT_EQ(integer(p1, "stale"), 3);
    EXPECT_EQ(integer(p1, "dropped"), 4);
    EXPECT_EQ(num(p1, "difficulty"), 16.0);
    EXPECT_TRUE(json_is_null(json_object_get(p2, "difficulty")));  // no Stratum job in use
    EXPECT_EQ(integer(p2, "pool"), 2);
    EXPECT_EQ(str(p2, "url"), kOddUrl);  // escaped on the way out, whole on the way back
    EXPECT_TRUE(json_is_true(json_object_get(p2, "active")));
    EXPECT_EQ(integer(p2, "accepted"), 7);

    // The first newline found must be the last character, which proves both that the text ends
    // with one and that there is no other before it.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line, the URL's newline escaped";
}

// The counterpart for a run without work: optional figures are null, while sums and counts are
// plain zeros and the lists are empty arrays.
TEST(RenderSummary, UnknownFiguresAreNull)
{
    util::JsonPtr v = util::json_parse(api::render_summary(idle()));
    ASSERT_TRUE(v);
    for (const char *k : {"target", "last_share_age", "last_accepted_age", "last_rejected_age", "last_job_age"})
        EXPECT_TRUE(json_is_null(json_object_get(v.get(), k))) << k;
    EXPECT_EQ(json_number_value(json_object_get(v.get(), "difficulty")), 0);
    EXPECT_EQ(json_number_value(json_object_get(v.get(), "hashrate")), 0);
    EXPECT_EQ(json_integer_value(json_object_get(v.get(), "hashes")), 0);
    EXPECT_EQ(json_array_size(json_object_get(v.get(), "pools")), 0u);
    EXPECT_EQ(json_array_size(json_object_get(v.get(), "thread_hashrates")), 0u);
}

// Looks for a whole line. The newline put in front lets the first line match, and the one demanded
// after it keeps "houndd_hashes_total 1" from matching "houndd_hashes_total 123456789012"; the
// last line of the text must therefore end with a newline as well.
bool has_line(const std::string &text, const std::string &line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(RenderMetrics, EveryFamilyWithItsLabels)
{
    const std::string text = api::render_metrics(sample());
    // The serializer orders labels by name.
    const std::string lines[] = {
        "# TYPE houndd_build_info gauge",
        "houndd_build_info{algo=\"scrypt\",version=\"2.5.1\"} 1",
        "houndd_engine_info{engine=\"generic\"} 1",
        "houndd_engine_info{engine=\"sse2\"} 1",
        "houndd_uptime_seconds 12.5",
        "houndd_hashrate_hashes_per_second 3000.75",
        "houndd_thread_hashrate_hashes_per_second{thread=\"0\"} 1000.5",
        "houndd_thread_hashrate_hashes_per_second{thread=\"1\"} 2000.25",
        "# TYPE houndd_hashes_total counter",
        "houndd_hashes_total 123456789012",
        "# TYPE houndd_shares_total counter",
        "houndd_shares_total{pool=\"1\",result=\"accepted\",url=\"stratum+tcp://pool.example:3333\"} 1",
        "houndd_shares_total{pool=\"1\",result=\"rejected\",url=\"stratum+tcp://pool.example:3333\"} 2",
        "houndd_shares_total{pool=\"1\",result=\"stale\",url=\"stratum+tcp://pool.example:3333\"} 3",
        "houndd_shares_total{pool=\"1\",result=\"dropped\",url=\"stratum+tcp://pool.example:3333\"} 4",
        "houndd_shares_total{pool=\"2\",result=\"accepted\",url=\"http://h:1/a\\\"b\\\\c\\nd\"} 7",
        "houndd_pool_active{pool=\"1\",url=\"stratum+tcp://pool.example:3333\"} 0",
        "houndd_pool_active{pool=\"2\",url=\"http://h:1/a\\\"b\\\\c\\nd\"} 1",
        "houndd_pool_up{pool=\"1\",url=\"stratum+tcp://pool.example:3333\"} 1",
        "houndd_pool_up{pool=\"2\",url=\"http://h:1/a\\\"b\\\\c\\nd\"} 0",
        "houndd_pool_share_difficulty{pool=\"1\",url=\"stratum+tcp://pool.example:3333\"} 16",
        "# TYPE houndd_pool_switches_total counter",
        "houndd_pool_switches_total 3",
        "houndd_share_difficulty 0.5",
        "houndd_share_target_info{target=\"" + std::string(kTarget) + "\"} 1",
        "houndd_last_share_age_seconds 4.25",
        "houndd_last_accepted_share_age_seconds 600.5",
        "houndd_last_rejected_share_age_seconds 4.25",
    };
    for (const std::string &l : lines)
        EXPECT_TRUE(has_line(text, l)) << l << "\nnot in\n" << text;
    // A figure without a value has no sample at all here, where the JSON summary has a null.
    EXPECT_EQ(text.find("houndd_last_job_age_seconds"), std::string::npos) << text;
    // The second sample pool has no difficulty. The label in the searched text limits the check to
    // that pool, as the first one does have such a sample.
    EXPECT_EQ(text.find("houndd_pool_share_difficulty{pool=\"2\""), std::string::npos) << text;
    // No line begins with the rest of the URL: the newline stayed escaped.
    EXPECT_EQ(text.find("\nd\""), std::string::npos) << text;
}

// Checks positions instead of values: each listed prefix must first occur after the one before it.
TEST(RenderMetrics, FamiliesAndSamplesComeInTheOrderTheyWereMade)
{
    api::Figures f = sample();
    // Twelve threads are needed to tell the two orders apart: sorted as text, thread "10" would
    // come before "2", while in the order they were made it comes after.
    f.thread_rates.assign(12, 1.0);
    const std::string text = api::render_metrics(f);
    const char *in_order[] = {
        "houndd_build_info{", "houndd_uptime_seconds ", "houndd_thread_hashrate_hashes_per_second{thread=\"2\"}",
        "houndd_thread_hashrate_hashes_per_second{thread=\"10\"}", "houndd_hashes_total ", "houndd_shares_total{pool=\"1\",result=\"accepted\"",
        "houndd_shares_total{pool=\"1\",result=\"rejected\"", "houndd_shares_total{pool=\"1\",result=\"stale\"",
        "houndd_shares_total{pool=\"1\",result=\"dropped\"", "houndd_shares_total{pool=\"2\",result=\"accepted\"",
        "houndd_pool_active{pool=\"2\"", "houndd_pool_up{pool=\"1\"", "houndd_pool_switches_total ",
        "houndd_share_difficulty ", "houndd_last_share_age_seconds ", "houndd_last_accepted_share_age_seconds ",
        "houndd_last_rejected_share_age_seconds "};
    size_t last = 0;
    for (const char *s : in_order) {
        // The newline in front anchors the prefix to the start of a line, so a name inside a "#
        // TYPE" line does not count as the sample.
        size_t at = text.find(std::string("\n") + s);
        // Must end the test: npos is the largest size_t, so it would pass the comparison below as
        // a position after all others.
        ASSERT_NE(at, std::string::npos) << s;
        EXPECT_GT(at, last) << s << "\n" << text;
        last = at;
    }
}

// Searches for the bare names anywhere in the text, so a "# TYPE" line left behind without samples
// fails as well as a sample would.
TEST(RenderMetrics, WhatIsUnknownIsLeftOutWhole)
{
    const std::string text = api::render_metrics(idle());
    for (const char *name : {"houndd_share_difficulty", "houndd_share_target_info", "houndd_last_share_age_seconds",
                             "houndd_last_accepted_share_age_seconds", "houndd_last_rejected_share_age_seconds",
                             "houndd_last_job_age_seconds", "houndd_shares_total", "houndd_pool_active",
                             "houndd_pool_up", "houndd_engine_info", "houndd_thread_hashrate",
                             "houndd_pool_share_difficulty"})
        EXPECT_EQ(text.find(name), std::string::npos) << name << " in\n" << text;
    // Totals are known even before any work, so they are written as 0 and not left out.
    EXPECT_TRUE(has_line(text, "houndd_hashrate_hashes_per_second 0")) << text;
    EXPECT_TRUE(has_line(text, "houndd_pool_switches_total 0")) << text;
    EXPECT_TRUE(has_line(text, "houndd_hashes_total 0")) << text;
}

// Both formats must carry valid UTF-8 whatever bytes the URL holds, and must repair it in the same
// way.
TEST(Render, BytesThatAreNotUtf8BecomeReplacementCharacters)
{
    api::Figures f = sample();
    // Three bytes that cannot stand in UTF-8 (0xff, 0xc0 and a lone continuation byte 0xaf), then
    // a valid three-byte character. Each bad byte becomes its own U+FFFD, bytes EF BF BD, and the
    // valid character stays as it is.
    f.pools[0].url = "http://h/\xff\xc0\xaf-\xe2\x82\xac";
    const std::string fixed = "http://h/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD-\xe2\x82\xac";
    util::JsonPtr v = util::json_parse(api::render_summary(f));
    ASSERT_TRUE(v);
    EXPECT_STREQ(json_string_value(json_object_get(json_array_get(json_object_get(v.get(), "pools"), 0), "url")),
                 fixed.c_str());
    EXPECT_TRUE(has_line(api::render_metrics(f), "houndd_pool_up{pool=\"1\",url=\"" + fixed + "\"} 1"));
}

// promtool's verdict (exit status and what it printed) on text.
std::pair<int, std::string> promtool_check(const std::string &text)
{
    // An array and not a pointer to a literal, because mkstemp writes the chosen name over the X
    // characters.
    char path[] = "/tmp/test_render_metrics.XXXXXX";
    int fd = mkstemp(path);
    // EXPECT and not ASSERT, since googletest's fatal assertions return without a value and so
    // cannot be used in a function that returns one.
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    // The shell feeds the file to promtool's standard input and joins its error output to the
    // pipe, so out holds all it prints.
    const std::string cmd = std::string("/usr/bin/promtool check metrics < ") + path + " 2>&1";
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // pclose waits for the command and returns its wait status, which has to be unpacked below. If
    // popen failed, or the command was ended by a signal, the caller gets -1, which can never
    // equal the expected 0.
    int status = p ? pclose(p) : -1;
    // Only after pclose: the shell opens the file by name, and may do so late.
    unlink(path);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(RenderMetrics, PromtoolFindsNothingToSay)
{
    // A machine without promtool skips the test, so the suite does not depend on the package.
    if (access("/usr/bin/promtool", X_OK) != 0)
        GTEST_SKIP() << "no /usr/bin/promtool (Debian's prometheus package)";
    api::Figures odd = sample();
    odd.pools[0].url = "http://h/\xff";
    // Rates at the edges of what a double is printed as: zero, and exponents of three digits in
    // both directions.
    odd.thread_rates = {0.0, 1e-300, 1e300};
    for (const api::Figures &f : {sample(), idle(), odd}) {
        const std::string text = api::render_metrics(f);
        auto [status, out] = promtool_check(text);
        EXPECT_EQ(status, 0) << out << "\n" << text;
        // A zero exit status is not enough; whatever promtool prints, even a mere remark on style,
        // fails the test.
        EXPECT_EQ(out, "") << text;
    }
}

}  // namespace
