#include "api/render.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string_view>
#include <vector>

#include <jansson.h>
#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include "util/json.h"

namespace {

// Length of the well-formed UTF-8 sequence at the start of s (RFC 3629:
// no overlong forms, no surrogates, nothing past U+10FFFF); 0 when the
// bytes there are not one.
size_t utf8_sequence(std::string_view s)
{
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    unsigned c = b(0);
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF)
        return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2))
            return 0;
        if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) > 0x9F))
            return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3))
            return 0;
        if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) > 0x8F))
            return 0;
        return 4;
    }
    return 0;
}

// s with every byte that is not part of well-formed UTF-8 replaced by
// U+FFFD. Both formats carry UTF-8 only: jansson refuses to make a string
// of anything else, and a scraper drops a sample whose label is not UTF-8.
// The escaping itself is left to jansson and to the serializer.
std::string utf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        size_t n = utf8_sequence(s);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            n = 1;
        } else {
            out.append(s.substr(0, n));
        }
        s.remove_prefix(n);
    }
    return out;
}

double total_rate(const api::Figures &f)
{
    return std::accumulate(f.thread_rates.begin(), f.thread_rates.end(), 0.0);
}

// --- /metrics

using prometheus::ClientMetric;
using prometheus::Counter;
using prometheus::Gauge;
using prometheus::MetricFamily;

const char *const kOutcomes[] = {"accepted", "rejected", "stale", "dropped"};

// A registry that remembers the order its families were made in.
struct Page {
    prometheus::Registry registry;
    std::vector<std::string> order;

    prometheus::Family<Gauge> &gauge(const char *name, const char *help)
    {
        order.push_back(name);
        return prometheus::BuildGauge().Name(name).Help(help).Register(registry);
    }
    prometheus::Family<Counter> &counter(const char *name, const char *help)
    {
        order.push_back(name);
        return prometheus::BuildCounter().Name(name).Help(help).Register(registry);
    }
};

bool digits(const std::string &s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

size_t outcome_rank(const std::string &s)
{
    size_t i = 0;
    while (i < std::size(kOutcomes) && s != kOutcomes[i])
        i++;
    return i;
}

// Sample order within a family: by label (the serializer has them sorted
// by name), numbers as numbers, outcomes as listed.
bool sample_before(const ClientMetric &a, const ClientMetric &b)
{
    for (size_t i = 0; i < a.label.size() && i < b.label.size(); ++i) {
        const std::string &x = a.label[i].value, &y = b.label[i].value;
        if (x == y)
            continue;
        if (a.label[i].name == "result")
            return outcome_rank(x) < outcome_rank(y);
        if (digits(x) && digits(y) && x.size() != y.size())
            return x.size() < y.size();
        return x < y;
    }
    return a.label.size() < b.label.size();
}

}  // namespace

std::string api::render_metrics(const Figures &f)
{
    // A family without samples is left out, not registered empty: the
    // serializer would still write its HELP and TYPE lines.
    Page r;

    r.gauge("houndd_build_info", "Version and hash algorithm of this houndd.")
        .Add({{"version", utf8(f.version)}, {"algo", utf8(f.algo)}})
        .Set(1);
    if (!f.engines.empty()) {
        auto &engines = r.gauge("houndd_engine_info", "A hash engine in use.");
        for (const auto &e : f.engines)
            engines.Add({{"engine", utf8(e)}}).Set(1);
    }
    r.gauge("houndd_uptime_seconds", "Seconds since houndd started.").Add({}).Set(f.uptime);
    r.gauge("houndd_hashrate_hashes_per_second", "Hash rate of all miner threads together.")
        .Add({})
        .Set(total_rate(f));
    if (!f.thread_rates.empty()) {
        auto &rates = r.gauge("houndd_thread_hashrate_hashes_per_second", "Hash rate of one miner thread.");
        for (size_t i = 0; i < f.thread_rates.size(); ++i)
            rates.Add({{"thread", std::to_string(i)}}).Set(f.thread_rates[i]);
    }
    r.counter("houndd_hashes_total", "Hashes done by all miner threads together.")
        .Add({})
        .Increment(static_cast<double>(f.hashes));

    if (!f.pools.empty()) {
        auto &shares = r.counter("houndd_shares_total",
                               "Shares by pool and outcome: accepted, rejected, stale (not sent: "
                               "the work was outdated) or dropped (its pool's session had ended).");
        auto &active = r.gauge("houndd_pool_active", "1 for the pool mined on now, else 0.");
        auto &up = r.gauge("houndd_pool_up", "1 when the last contact with the pool worked, else 0.");
        for (size_t i = 0; i < f.pools.size(); ++i) {
            const PoolFigures &p = f.pools[i];
            const std::string pool = std::to_string(i + 1), url = utf8(p.url);
            const uint64_t counts[] = {p.accepted, p.rejected, p.stale, p.dropped};
            for (size_t k = 0; k < std::size(kOutcomes); ++k)
                shares.Add({{"pool", pool}, {"url", url}, {"result", kOutcomes[k]}})
                    .Increment(static_cast<double>(counts[k]));
            active.Add({{"pool", pool}, {"url", url}}).Set(p.active ? 1 : 0);
            up.Add({{"pool", pool}, {"url", url}}).Set(p.up ? 1 : 0);
        }
        // Only pools with a Stratum job in use have one.
        prometheus::Family<Gauge> *difficulty = nullptr;
        for (size_t i = 0; i < f.pools.size(); ++i) {
            const PoolFigures &p = f.pools[i];
            if (!p.difficulty)
                continue;
            if (!difficulty)
                difficulty = &r.gauge("houndd_pool_share_difficulty",
                                      "Share difficulty of the pool's Stratum job in use.");
            difficulty->Add({{"pool", std::to_string(i + 1)}, {"url", utf8(p.url)}}).Set(*p.difficulty);
        }
    }
    r.counter("houndd_pool_switches_total", "Switches from one pool to another.")
        .Add({})
        .Increment(static_cast<double>(f.switches));

    if (f.difficulty > 0)
        r.gauge("houndd_share_difficulty", "Difficulty of the current share target.")
            .Add({})
            .Set(f.difficulty);
    if (!f.target.empty())
        r.gauge("houndd_share_target_info", "The current share target, 64 hex digits.")
            .Add({{"target", utf8(f.target)}})
            .Set(1);
    const struct {
        const char *name, *help;
        const std::optional<double> &age;
    } ages[] = {
        {"houndd_last_share_age_seconds", "Seconds since the last share verdict.", f.last_share_age},
        {"houndd_last_accepted_share_age_seconds", "Seconds since the last accepted share.", f.last_accepted_age},
        {"houndd_last_rejected_share_age_seconds", "Seconds since the last rejected share.", f.last_rejected_age},
    };
    for (const auto &a : ages)
        if (a.age)
            r.gauge(a.name, a.help).Add({}).Set(*a.age);
    if (f.last_job_age)
        r.gauge("houndd_last_job_age_seconds", "Seconds since the current work was renewed.")
            .Add({})
            .Set(*f.last_job_age);

    // The registry gives counters before gauges and each family's samples
    // in hash order; a person reading the page wants them as made, pool 1
    // before pool 2.
    std::vector<MetricFamily> families = r.registry.Collect();
    const auto rank = [&](const MetricFamily &m) {
        return std::find(r.order.begin(), r.order.end(), m.name) - r.order.begin();
    };
    std::stable_sort(families.begin(), families.end(),
                     [&](const MetricFamily &a, const MetricFamily &b) { return rank(a) < rank(b); });
    for (auto &m : families)
        std::sort(m.metric.begin(), m.metric.end(), sample_before);
    return prometheus::TextSerializer().Serialize(families);
}

// --- /summary

namespace {

json_t *string(std::string_view s)
{
    const std::string u = utf8(s);
    return json_stringn(u.data(), u.size());
}

// jansson has no form for NaN or the infinities; they come out as null.
json_t *number(double v)
{
    return std::isfinite(v) ? json_real(v) : json_null();
}

json_t *number(const std::optional<double> &v)
{
    return v ? number(*v) : json_null();
}

json_t *count(uint64_t n)
{
    constexpr auto max = static_cast<uint64_t>(std::numeric_limits<json_int_t>::max());
    return json_integer(static_cast<json_int_t>(n < max ? n : max));
}

// Moves the new reference v into o under key (json_object_set_new takes
// it even when it fails).
void put(json_t *o, const char *key, json_t *v)
{
    json_object_set_new(o, key, v);
}

}  // namespace

std::string api::render_summary(const Figures &f)
{
    util::JsonPtr o(json_object());

    put(o.get(), "version", string(f.version));
    put(o.get(), "algo", string(f.algo));
    json_t *engines = json_array();
    for (const auto &e : f.engines)
        json_array_append_new(engines, string(e));
    put(o.get(), "engines", engines);
    put(o.get(), "uptime", number(f.uptime));
    put(o.get(), "hashrate", number(total_rate(f)));
    json_t *rates = json_array();
    for (double r : f.thread_rates)
        json_array_append_new(rates, number(r));
    put(o.get(), "thread_hashrates", rates);
    put(o.get(), "hashes", count(f.hashes));
    put(o.get(), "difficulty", number(f.difficulty));
    put(o.get(), "target", f.target.empty() ? json_null() : string(f.target));
    put(o.get(), "switches", count(f.switches));
    put(o.get(), "last_share_age", number(f.last_share_age));
    put(o.get(), "last_accepted_age", number(f.last_accepted_age));
    put(o.get(), "last_rejected_age", number(f.last_rejected_age));
    put(o.get(), "last_job_age", number(f.last_job_age));

    json_t *pools = json_array();
    for (size_t i = 0; i < f.pools.size(); ++i) {
        const PoolFigures &p = f.pools[i];
        json_t *j = json_object();
        put(j, "pool", count(i + 1));
        put(j, "url", string(p.url));
        put(j, "active", json_boolean(p.active));
        put(j, "up", json_boolean(p.up));
        put(j, "accepted", count(p.accepted));
        put(j, "rejected", count(p.rejected));
        put(j, "stale", count(p.stale));
        put(j, "dropped", count(p.dropped));
        put(j, "difficulty", number(p.difficulty));
        json_array_append_new(pools, j);
    }
    put(o.get(), "pools", pools);

    // Insertion order, as the fields are documented; 15 digits keep
    // rates and ages readable (no ...0000001 tails).
    return util::json_text(o.get(), JSON_PRESERVE_ORDER | JSON_COMPACT | JSON_REAL_PRECISION(15)) + "\n";
}
