// Command-line options (see app/options.h); the configuration file is in
// app/config.cpp.
#include "app/options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <string_view>
#include <unistd.h>

#include <curl/curl.h>

#include "util/log.h"
#include "util/text.h"
#include "util/version.h"
#include "work/address.h"

namespace app {

namespace {

const char usage_text[] =
    "Usage: houndd [OPTIONS]\n"
    "Options:\n"
    "  -a, --algo=ALGO       specify the algorithm to use\n"
    "                          scrypt    scrypt(1024, 1, 1) (default)\n"
    "                          scrypt:N  scrypt(N, 1, 1)\n"
    "                          sha256d   SHA-256d\n"
    "  -o, --url=URL         URL of mining server\n"
    "  -O, --userpass=U:P    username:password pair for mining server\n"
    "  -u, --user=USERNAME   username for mining server\n"
    "  -p, --pass=PASSWORD   password for mining server\n"
    "      --cert=FILE       certificate for mining server using SSL\n"
    "  -x, --proxy=[PROTOCOL://]HOST[:PORT]  connect through a proxy\n"
    "  -t, --threads=N       number of miner threads (default: number of processors)\n"
    "  -r, --retries=N       number of times to retry if a network call fails\n"
    "                          (default: retry indefinitely)\n"
    "  -R, --retry-pause=N   time to pause between retries, in seconds (default: 30)\n"
    "  -T, --timeout=N       timeout for long polling, in seconds (default: none)\n"
    "  -s, --scantime=N      upper bound on time spent scanning current work when\n"
    "                          long polling is unavailable, in seconds (default: 5)\n"
    "      --coinbase-addr=ADDR  payout address for solo mining\n"
    "      --coinbase-sig=TEXT  data to insert in the coinbase when possible\n"
    "      --no-longpoll     disable long polling support\n"
    "      --no-getwork      disable getwork support\n"
    "      --no-gbt          disable getblocktemplate support\n"
    "      --no-stratum      disable X-Stratum support\n"
    "      --no-redirect     ignore requests to change the URL of the mining server\n"
    "  -q, --quiet           disable per-thread hashmeter output\n"
    "  -D, --debug           enable debug output\n"
    "  -P, --protocol-dump   verbose dump of protocol-level activities\n"
    "  -S, --syslog          use system log for output messages\n"
    "  -B, --background      run the miner in the background\n"
    "      --benchmark       run in offline benchmark mode\n"
    "  -c, --config=FILE     load a JSON-format configuration file\n"
    "  -V, --version         display version information and exit\n"
    "  -h, --help            display this help text and exit\n"
    "      --failover-recheck=N  with several pools, seconds between tries of the\n"
    "                          pools above the active one (default: 300)\n"
    "      --api-bind=[HOST:]PORT  serve read-only monitoring (/metrics, /summary)\n"
    "                          on PORT (HOST default: 127.0.0.1)\n"
    "      --api-token=TOKEN     require \"Authorization: Bearer TOKEN\" on the API\n"
    "      --summary-interval=S  seconds between summary lines (default: 600, 0: none)\n"
    "      --suggest-diff=D  ask Stratum pools for share difficulty D on every\n"
    "                          connection\n";

using util::starts_with_nocase;

// Reads an option's number leniently: leading blanks and one sign, digits
// up to the first other character, 0 without digits. Values beyond the
// range of int saturate, so an absurd number is refused by the range
// check instead of wrapping into range.
int lenient_int(const char *arg)
{
    long v = strtol(arg, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// How an option is named in a message: "-t (--threads)", or
// "--failover-recheck" for one without a short letter.
std::string option_name(int key)
{
    std::string name = "--";
    for (const struct option *o = long_options; o->name; o++) {
        if (o->val == key) {
            name += o->name;
            break;
        }
    }
    if (key > 0 && key < 256)
        name = std::string("-") + static_cast<char>(key) + " (" + name + ")";
    return name;
}

// Optimal string alignment distance (edits and swaps of neighbours), ASCII
// case ignored: how far a mistyped scheme is from a known one.
size_t edit_distance(std::string_view a, std::string_view b)
{
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); i++)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); j++)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        for (size_t j = 1; j <= b.size(); j++) {
            const bool same = tolower(static_cast<unsigned char>(a[i - 1])) ==
                              tolower(static_cast<unsigned char>(b[j - 1]));
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same ? 0 : 1)});
            if (i > 1 && j > 1 && tolower(static_cast<unsigned char>(a[i - 1])) == tolower(static_cast<unsigned char>(b[j - 2])) &&
                tolower(static_cast<unsigned char>(a[i - 2])) == tolower(static_cast<unsigned char>(b[j - 1])))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

constexpr std::string_view url_schemes[] = {"http", "https", "stratum+tcp", "stratum+tcps"};

bool known_scheme(std::string_view scheme)
{
    for (std::string_view known : url_schemes)
        if (util::equals_nocase(scheme, known))
            return true;
    return false;
}

bool contains_nocase(std::string_view s, std::string_view part)
{
    for (size_t i = 0; i + part.size() <= s.size(); i++)
        if (util::starts_with_nocase(s.substr(i), part))
            return true;
    return false;
}

// The known scheme an unknown one was most likely meant to be, or empty.
// Any Stratum-looking scheme (stratum+ssl, stratum+tls, stratum, ssl, tcp,
// a mistyped "stratum") is one of the two Stratum schemes, chosen by
// whether it asks for TLS; others within one edit of http or https are those.
std::string_view near_scheme(std::string_view scheme)
{
    const std::string_view first = scheme.substr(0, scheme.find('+'));
    const bool stratum = edit_distance(first, "stratum") <= 2 || util::equals_nocase(scheme, "tcp") ||
                         util::equals_nocase(scheme, "tcps") || util::equals_nocase(scheme, "ssl") ||
                         util::equals_nocase(scheme, "tls");
    if (stratum) {
        const bool tls = contains_nocase(scheme, "ssl") || contains_nocase(scheme, "tls") ||
                         (scheme.size() > 1 && tolower(static_cast<unsigned char>(scheme.back())) == 's');
        return tls ? "stratum+tcps" : "stratum+tcp";
    }
    for (std::string_view known : {std::string_view("http"), std::string_view("https")})
        if (edit_distance(scheme, known) <= 1)
            return known;
    return {};
}

// The text before "://" when it is a scheme (letters, digits, "+-."), else
// empty: "://" inside a password or a path is no scheme.
std::string_view scheme_of(std::string_view text)
{
    const size_t end = text.find("://");
    if (end == std::string_view::npos || end == 0)
        return {};
    for (char ch : text.substr(0, end))
        if (!isalnum(static_cast<unsigned char>(ch)) && ch != '+' && ch != '-' && ch != '.')
            return {};
    return text.substr(0, end);
}

// Whether a Stratum URL's host part (credentials taken out) is HOST:PORT,
// PORT 1 to 65535, HOST possibly an IPv6 literal in brackets; a path after
// it is allowed.
bool stratum_host_port(std::string_view host)
{
    host = host.substr(0, host.find('/'));
    size_t colon;
    if (host.starts_with('[')) {
        const size_t close = host.find(']');
        if (close == std::string_view::npos || close == 1 || close + 1 >= host.size() || host[close + 1] != ':')
            return false;
        colon = close + 1;
    } else {
        colon = host.rfind(':');
        if (colon == std::string_view::npos || colon == 0)
            return false;
    }
    const std::string_view port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5)
        return false;
    long value = 0;
    for (char ch : port) {
        if (ch < '0' || ch > '9')
            return false;
        value = value * 10 + (ch - '0');
    }
    return value >= 1 && value <= 65535;
}

constexpr std::string_view proxy_schemes[] = {"http://",   "https://",  "socks4://",
                                              "socks4a://", "socks5://", "socks5h://"};

// Why the --cert file cannot serve as a CA file, or empty when it can: it
// must open, read, and hold at least one PEM certificate.
std::string cert_problem(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return std::string("cannot be opened: ") + strerror(errno);
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        text.append(buf, n);
    const bool failed = ferror(f);
    const int err = errno;
    fclose(f);
    if (failed)
        return std::string("cannot be read: ") + strerror(err);
    for (std::string_view begin : {"-----BEGIN CERTIFICATE-----", "-----BEGIN TRUSTED CERTIFICATE-----",
                                   "-----BEGIN X509 CERTIFICATE-----"})
        if (text.find(begin) != std::string::npos)
            return {};
    return "holds no PEM certificate (no \"-----BEGIN CERTIFICATE-----\" line)";
}

// Overwrites a non-empty password with "x" followed by zero bytes, so the
// process arguments no longer show it.
void mask_password(char *pass)
{
    if (*pass) {
        pass[0] = 'x';
        memset(pass + 1, 0, strlen(pass + 1));
    }
}

// Masks the password of "scheme://user:password@host" in place: it becomes
// "x", the host part moves up behind it and the freed tail is zeroed.
// colon and at point into arg; returns where the "@" now is.
char *mask_url_password(char *arg, char *colon, char *at)
{
    if (at == colon + 1)
        return at;
    size_t old_len = strlen(arg);
    size_t host_len = strlen(at);  // with the "@"
    colon[1] = 'x';
    memmove(colon + 2, at, host_len + 1);
    at = colon + 2;
    size_t new_len = static_cast<size_t>(at - arg) + host_len;
    memset(arg + new_len, 0, old_len - new_len);
    return at;
}

// The "user:password@" of a URL: at is the last "@" of the authority (null
// without one), colon the first ":" before it (null without one).
void url_credentials(char *arg, char **colon, char **at)
{
    char *scheme_end = strstr(arg, "://");
    char *authority = scheme_end ? scheme_end + 3 : arg;
    *at = strrchr(arg, '@');
    if (*at && *at < authority)
        *at = nullptr;  // an "@" before "://" is not part of the authority
    *colon = *at ? static_cast<char *>(memchr(authority, ':', static_cast<size_t>(*at - authority)))
                 : nullptr;
}

long proxy_type(const char *arg)
{
    static constexpr struct {
        std::string_view prefix;
        long type;
    } types[] = {
        {"socks4://", CURLPROXY_SOCKS4},
        {"socks5://", CURLPROXY_SOCKS5},
        {"socks4a://", CURLPROXY_SOCKS4A},
        {"socks5h://", CURLPROXY_SOCKS5_HOSTNAME},
    };
    for (const auto &t : types)
        if (starts_with_nocase(arg, t.prefix))
            return t.type;
    return CURLPROXY_HTTP;
}

[[noreturn]] void show_version_and_exit()
{
    printf("orehound " OREHOUND_VERSION "\n built on " __DATE__ "\n features:\n");
    printf("%s\n", curl_version());
    exit(0);
}

}  // namespace

OptionParser::OptionParser(std::string pname) : pname_(std::move(pname)) {}

// An error naming the offending argument, then the try-help line.
void OptionParser::arg_error(const char *fmt, const char *arg) const
{
    fprintf(stderr, fmt, pname_.c_str(), arg);
    show_usage_and_exit(1);
}

// A number outside its range: the option and the range, then the try-help line.
int OptionParser::number(int key, const char *arg, int lo, int hi) const
{
    const int v = lenient_int(arg);
    if (v < lo || v > hi) {
        fprintf(stderr, "%s: %s must be a number from %d to %d -- '%s'\n", pname_.c_str(), option_name(key).c_str(),
                lo, hi, arg);
        show_usage_and_exit(1);
    }
    return v;
}

void OptionParser::parse_algo(const char *arg)
{
    if (!strcmp(arg, "scrypt")) {
        cfg_.mining.algo = hash::Algo::scrypt;  // N stays as chosen before
        return;
    }
    if (!strncmp(arg, "scrypt:", 7)) {
        const char *rest = arg + 7;
        char *end;
        errno = 0;
        long n = strtol(rest, &end, 10);
        if (end != rest && !*end && errno == 0 && n >= 2 && n <= INT_MAX && !(n & (n - 1))) {
            cfg_.mining.algo = hash::Algo::scrypt;
            cfg_.mining.scrypt_n = static_cast<int>(n);
            return;
        }
    }
    if (!strcmp(arg, "sha256d")) {
        cfg_.mining.algo = hash::Algo::sha256d;
        return;
    }
    arg_error("%s: unknown algorithm -- '%s'\n", arg);
}

void OptionParser::add_pool(char *arg)
{
    pools_.push_back(defaults_);
    pools_.back().pair_inherited = pools_.back().userpass.has_value();
    parse_url(pools_.back(), arg);
}

// A pool's own user name or password replaces a pair it only inherited:
// the default pair is not that pool's account, for any protocol.
void OptionParser::own_credential(PoolOptions &pool)
{
    if (pool.pair_inherited) {
        pool.userpass.reset();
        pool.pair_inherited = false;
    }
}

void OptionParser::parse_url(PoolOptions &pool, char *arg)
{
    char *scheme_end = strstr(arg, "://");
    char *authority = scheme_end ? scheme_end + 3 : arg;
    char *colon, *at;
    url_credentials(arg, &colon, &at);

    char *host = authority;
    if (at) {
        if (colon) {
            pool.userpass.emplace(authority, at);
            pool.pair_inherited = false;
            pool.user.assign(authority, colon);
            pool.pass.assign(colon + 1, at);
            at = mask_url_password(arg, colon, at);
        } else {
            own_credential(pool);
            pool.user.assign(authority, at);  // the password stays as it was
        }
        host = at + 1;
    }

    // The messages show the argument already masked.
    if (!scheme_end) {
        if (!*host || *host == '/')
            arg_error("%s: invalid URL -- '%s'\n", arg);
        // "stratum+tcp:/h:1" or "http:h:1" is a scheme with its "://"
        // mistyped, not a host: said here instead of trying http://stratum+tcp:/h:1.
        std::string_view text(host);
        const std::string_view word = text.substr(0, text.find(':'));
        if (word.size() < text.size()) {
            std::string_view meant = known_scheme(word) ? word : near_scheme(word);
            if (!meant.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") ==
                                      std::string_view::npos) {
                fprintf(stderr, "%s: malformed URL -- '%s' (write %s://HOST:PORT)\n", pname_.c_str(), arg,
                        std::string(meant).c_str());
                show_usage_and_exit(1);
            }
        }
        pool.url = std::string("http://") + host;
    } else {
        const std::string_view scheme(arg, static_cast<size_t>(scheme_end - arg));
        if (!known_scheme(scheme)) {
            fprintf(stderr, "%s: unknown protocol -- '%s'\n", pname_.c_str(), arg);
            if (std::string_view meant = near_scheme(scheme_of(arg)); !meant.empty())
                fprintf(stderr, "%s: use %s://\n", pname_.c_str(), std::string(meant).c_str());
            show_usage_and_exit(1);
        }
        // Stratum has no default port: without one the connection would go
        // to the HTTP port and fail for ever.
        if (starts_with_nocase(scheme, "stratum") && !stratum_host_port(host)) {
            fprintf(stderr, "%s: malformed URL -- '%s' (write %s://HOST:PORT)\n", pname_.c_str(), arg,
                    util::equals_nocase(scheme, "stratum+tcps") ? "stratum+tcps" : "stratum+tcp");
            show_usage_and_exit(1);
        }
        // The scheme as written, without the credentials.
        pool.url = std::string(arg, authority) + host;
    }
}

void OptionParser::parse_userpass(char *arg)
{
    char *colon = strchr(arg, ':');
    if (!colon)
        arg_error("%s: invalid username:password pair -- '%s'\n", arg);
    PoolOptions &pool = current();
    pool.userpass.emplace(arg);
    pool.pair_inherited = false;
    pool.user.assign(arg, colon);
    pool.pass.assign(colon + 1);
    mask_password(colon + 1);
}

void OptionParser::parse_payout_address(const char *arg)
{
    std::optional<std::vector<unsigned char>> script = work::address_to_script(arg);
    if (!script || script->empty() || script->size() > max_payout_script)
        arg_error("%s: invalid address -- '%s'\n", arg);
    shared_.payout.script = std::move(*script);
    // An unknown version byte is paid as a key hash: say so, since a
    // script-hash address of another coin would lose the reward.
    int version = work::address_base58_version(arg);
    if (!work::address_version_known(version)) {
        // The line goes where the logger would send it now: to the system
        // log when -S came before, else to standard error.
        if (cfg_.log.syslog)
            util::log_configure(cfg_.log);
        applog(LOG_WARNING, "Payout address version byte %d is not a known public-key-hash version;"
               " paying to a public-key-hash script", version);
    }
}

// [HOST:]PORT: a bare port binds to the default host; an IPv6 host is
// written in brackets, as in a URL.
void OptionParser::parse_api_bind(const char *arg)
{
    std::string_view text(arg), host, port = text;
    if (text.starts_with('[')) {
        size_t close = text.find("]:");
        if (close == std::string_view::npos || close == 1)
            arg_error("%s: invalid API address -- '%s'\n", arg);
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (size_t colon = text.find(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.empty())
            arg_error("%s: invalid API address -- '%s'\n", arg);
    }
    // Digits only: a port is an address, not a count to be read leniently.
    long value = 0;
    bool ok = !port.empty() && port.size() <= 5;
    for (char ch : port) {
        ok = ok && ch >= '0' && ch <= '9';
        value = value * 10 + (ch - '0');
    }
    if (!ok || value > 65535 || host.find_first_of("[]") != std::string_view::npos)
        arg_error("%s: invalid API address -- '%s'\n", arg);
    cfg_.api.enabled = true;
    cfg_.api.host = host.empty() ? api::ApiSettings{}.host : std::string(host);
    cfg_.api.port = static_cast<int>(value);
}

// A token that no request can carry would leave the endpoint either open
// (an empty one turns the check off) or shut to everyone: a client's
// header value loses white space at its ends, and a control character
// cannot be sent in one. The messages never show the token.
void OptionParser::parse_api_token(char *arg)
{
    std::string_view token(arg);
    const char *problem = nullptr;
    if (token.empty())
        problem = "empty";
    else if (token.front() == ' ' || token.back() == ' ')
        problem = "white space at its start or end";
    else if (std::any_of(token.begin(), token.end(), [](char ch) {
                 const auto b = static_cast<unsigned char>(ch);
                 return b < 0x20 || b == 0x7F;
             }))
        problem = "a control character";
    if (problem) {
        fprintf(stderr, "%s: invalid API token: %s\n", pname_.c_str(), problem);
        show_usage_and_exit(1);
    }
    cfg_.api.token = arg;
    mask_password(arg);
}

// A positive finite number, the whole argument: a difficulty read
// leniently (a unit of "1k" taken as 1) would be a thousand times off.
void OptionParser::parse_suggest_diff(const char *arg)
{
    char *end;
    errno = 0;
    const double d = strtod(arg, &end);
    if (end == arg || *end || errno == ERANGE || !std::isfinite(d) || d <= 0 ||
        isspace(static_cast<unsigned char>(*arg)))
        arg_error("%s: invalid difficulty -- '%s'\n", arg);
    shared_.suggest_difficulty = d;
}

void OptionParser::apply(int key, char *arg)
{
    switch (key) {
    case 'a':
        parse_algo(arg);
        break;
    case 'B':
        cfg_.background = true;
        break;
    case 'c':
        load_config_file(arg);
        break;
    case 'D':
        cfg_.log.debug = true;
        break;
    case 'h':
        show_usage_and_exit(0);
    case 'p':
        own_credential(current());
        current().pass = arg;
        mask_password(arg);
        break;
    case 'P':
        cfg_.log.protocol = true;
        break;
    case 'q':
        cfg_.mining.quiet = true;
        break;
    case 'r':
        cfg_.mining.retries = number(key, arg, -1, 9999);
        retries_given_ = true;
        break;
    case 'R':
        cfg_.mining.fail_pause = number(key, arg, 1, 9999);
        break;
    case 's':
        cfg_.mining.scantime = number(key, arg, 1, 9999);
        break;
    case 'S':
        cfg_.log.syslog = true;
        break;
    case 't':
        threads_ = number(key, arg, 1, 9999);
        break;
    case 'T':
        cfg_.net.timeout = number(key, arg, 1, 99999);
        break;
    case 'o':
        add_pool(arg);
        break;
    case 'O':
        parse_userpass(arg);
        break;
    case 'u':
        own_credential(current());
        current().user = arg;
        break;
    case 'V':
        show_version_and_exit();
    case 'x': {
        PoolOptions &pool = current();
        pool.proxy = arg;  // as written: the connection needs its password
        pool.proxy_type = proxy_type(arg);
        // Proxy credentials are a secret like any other password.
        char *colon, *at;
        url_credentials(arg, &colon, &at);
        if (colon)
            mask_url_password(arg, colon, at);
        // An unknown scheme would silently become an HTTP proxy of that name.
        if (std::string_view scheme = scheme_of(arg); !scheme.empty()) {
            bool known = false;
            for (std::string_view p : proxy_schemes)
                known = known || starts_with_nocase(arg, p);
            if (!known) {
                fprintf(stderr, "%s: unknown proxy scheme -- '%s' (houndd knows", pname_.c_str(), arg);
                for (std::string_view p : proxy_schemes)
                    fprintf(stderr, "%s %s", p == proxy_schemes[0] ? "" : ",", std::string(p).c_str());
                fprintf(stderr, ")\n");
                show_usage_and_exit(1);
            }
        }
        break;
    }
    case key_cert:
        current().cert = arg;
        break;
    case key_no_longpoll:
        shared_.want_longpoll = false;
        break;
    case key_benchmark:
        cfg_.benchmark = true;
        shared_.want_longpoll = false;
        shared_.want_stratum = false;
        break;
    case key_no_stratum:
        shared_.want_stratum = false;
        break;
    case key_no_redirect:
        cfg_.net.redirect = false;
        break;
    case key_no_getwork:
        shared_.allow_getwork = false;
        break;
    case key_no_gbt:
        shared_.want_gbt = false;
        break;
    case key_coinbase_addr:
        parse_payout_address(arg);
        break;
    case key_coinbase_sig:
        if (strlen(arg) > max_coinbase_sig) {
            fprintf(stderr, "%s: coinbase signature too long\n", pname_.c_str());
            show_usage_and_exit(1);
        }
        shared_.payout.signature = arg;
        break;
    case key_failover_recheck:
        cfg_.pools.recheck = number(key, arg, 1, 99999);
        break;
    case key_api_bind:
        parse_api_bind(arg);
        break;
    case key_api_token:
        parse_api_token(arg);
        break;
    case key_suggest_diff:
        parse_suggest_diff(arg);
        break;
    case key_summary_interval:
        cfg_.summary_interval = number(key, arg, 0, 99999);
        break;
    default:
        // getopt_long's '?' (after its own message) and anything unknown.
        show_usage_and_exit(1);
    }
}

Config OptionParser::finish(int processors) const
{
    std::vector<int> cpus;
    for (int i = 0; i < processors || cpus.empty(); i++)
        cpus.push_back(i);
    return finish(std::move(cpus));
}

Config OptionParser::finish(std::vector<int> cpus) const
{
    if (!cfg_.benchmark && pools_.empty()) {
        fprintf(stderr, "%s: no URL supplied\n", pname_.c_str());
        show_usage_and_exit(1);
    }
    if (!cfg_.benchmark)
        check_pools();
    Config cfg = cfg_;
    mining::MiningConfig &min = cfg.mining;

    if (cpus.empty())
        cpus.push_back(0);
    min.cpus = std::move(cpus);
    min.threads = threads_ ? threads_ : static_cast<int>(min.cpus.size());
    min.benchmark = cfg.benchmark;
    // Retrying one pool for ever would never reach the next one.
    if (!retries_given_ && pools_.size() > 1)
        min.retries = 3;

    // The defaults of every pool; a single pool's own, as before.
    const PoolOptions &net_of = pools_.size() == 1 ? pools_.front() : defaults_;
    cfg.net.cert = net_of.cert;
    cfg.net.proxy = net_of.proxy;
    cfg.net.proxy_type = net_of.proxy_type;

    for (const PoolOptions &pool : pools_) {
        source::SourceConfig src = shared_;
        src.url = pool.url;
        src.user = pool.user;
        src.pass = pool.pass;
        // A pair from -O or the URL wins over -u/-p, whatever their order
        // (an inherited one is gone once the pool's own -u/-p came).
        src.userpass = pool.userpass ? *pool.userpass : pool.user + ":" + pool.pass;
        src.algo = min.algo;
        src.retries = min.retries;
        src.fail_pause = min.fail_pause;
        src.net = cfg.net;
        src.net.cert = pool.cert;
        src.net.proxy = pool.proxy;
        src.net.proxy_type = pool.proxy_type;
        cfg.pools.list.push_back(std::move(src));
        // A Stratum URL starts the Stratum thread at once and no long-poll
        // thread. Given with --no-stratum it still gets its Stratum thread:
        // the user asked for that server, and without the thread the miners
        // would wait for work for ever. (--no-stratum only refuses a switch
        // that an HTTP server announces, which a Stratum URL never meets.)
        if (stratum_url(cfg, cfg.pools.list.size() - 1)) {
            cfg.pools.list.back().want_stratum = true;
            cfg.pools.list.back().want_longpoll = false;
        }
    }
    return cfg;
}

// What can be known wrong before any server is contacted: each would be
// retried for ever otherwise.
void OptionParser::check_pools() const
{
    const char *pname = pname_.c_str();
    std::vector<std::string> certs;
    for (const PoolOptions &pool : pools_) {
        if (!pool.cert.empty() && std::find(certs.begin(), certs.end(), pool.cert) == certs.end())
            certs.push_back(pool.cert);
        if (!shared_.want_gbt && !shared_.allow_getwork && !starts_with_nocase(pool.url, "stratum")) {
            fprintf(stderr, "%s: --no-gbt and --no-getwork leave nothing to ask of %s\n", pname, pool.url.c_str());
            show_usage_and_exit(1);
        }
    }
    for (const std::string &cert : certs) {
        if (std::string problem = cert_problem(cert); !problem.empty()) {
            fprintf(stderr, "%s: --cert file '%s' %s\n", pname, cert.c_str(), problem.c_str());
            exit(1);
        }
    }
}

Config parse_command_line(int argc, char *argv[])
{
    OptionParser parser(argv[0]);
    optind = 0;  // a fresh scan of this argv (GNU getopt re-initialises on 0)
    int key;
    while ((key = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        char empty[1] = "";
        parser.apply(key, optarg ? optarg : empty);
    }
    if (optind < argc) {
        fprintf(stderr, "%s: unsupported non-option argument -- '%s'\n", argv[0], argv[optind]);
        show_usage_and_exit(1);
    }
    return parser.finish(usable_cpus());
}

std::vector<int> usable_cpus()
{
    std::vector<int> cpus;
    const long conf = sysconf(_SC_NPROCESSORS_CONF);
#ifdef __linux__
    // A mask may name processors past the configured count (hot-plug):
    // the set grows until the call takes it.
    for (long size = std::max(1024L, conf); size <= (1L << 20); size *= 2) {
        cpu_set_t *set = CPU_ALLOC(size);
        if (!set)
            break;
        const size_t bytes = CPU_ALLOC_SIZE(size);
        const int rc = sched_getaffinity(0, bytes, set);
        const int err = errno;
        for (int cpu = 0; rc == 0 && cpu < size; cpu++)
            if (CPU_ISSET_S(cpu, bytes, set))
                cpus.push_back(cpu);
        CPU_FREE(set);
        if (rc == 0 || err != EINVAL)
            break;
    }
#endif
    for (long i = 0; cpus.empty() && i < std::max(1L, conf); i++)
        cpus.push_back(static_cast<int>(i));
    return cpus;
}

bool stratum_url(const Config &cfg, size_t pool)
{
    return !cfg.benchmark && pool < cfg.pools.list.size() &&
           starts_with_nocase(cfg.pools.list[pool].url, "stratum");
}

long curl_init_flags(const Config &cfg)
{
    bool tls = false;
    for (const source::SourceConfig &pool : cfg.pools.list)
        tls = tls || starts_with_nocase(pool.url, "https://") ||
              starts_with_nocase(pool.url, "stratum+tcps://");
    tls = tls && !cfg.benchmark;
    return tls ? CURL_GLOBAL_ALL : (CURL_GLOBAL_ALL & ~CURL_GLOBAL_SSL);
}

void show_usage_and_exit(int status)
{
    if (status == 0)
        fputs(usage_text, stdout);
    else
        fputs("Try `houndd --help' for more information.\n", stderr);
    exit(status);
}

}  // namespace app
