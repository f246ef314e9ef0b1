// Command-line options: the settings, the option table and parse_arg.
#include "app/options.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <curl/curl.h>

#include "app/config.h"
#include "rpc/address.h"
#include "util/log.h"

const char *algo_names[] = {"scrypt", "sha256d"};

int opt_algo = ALGO_SCRYPT;
int opt_scrypt_n = 1024;
int opt_n_threads = 0;
int opt_retries = -1;
int opt_fail_pause = 30;
int opt_scantime = 5;
int opt_timeout = 0;
bool opt_debug = false;
bool opt_protocol = false;
bool opt_quiet = false;
bool opt_benchmark = false;
bool opt_background = false;
bool opt_redirect = true;
char *opt_cert = nullptr;
char *opt_proxy = nullptr;
long opt_proxy_type = CURLPROXY_HTTP;

char *rpc_url = nullptr;
char *rpc_user = nullptr;
char *rpc_pass = nullptr;
char *rpc_userpass = nullptr;

bool want_longpoll = true;
bool want_stratum = true;
std::atomic<bool> have_stratum{false};
std::atomic<bool> have_gbt{true};
std::atomic<bool> allow_getwork{true};
std::atomic<bool> have_longpoll{false};

unsigned char pk_script[42];
int pk_script_size = 0;
char coinbase_sig[101];

const char short_options[] = "BSa:c:Dhp:Px:qr:R:s:t:T:o:u:O:V";

// Alphabetical by long name; the configuration file is read in this order.
const struct option options[] = {
    {"algo", 1, nullptr, 'a'},
    {"background", 0, nullptr, 'B'},
    {"benchmark", 0, nullptr, 1005},
    {"cert", 1, nullptr, 1001},
    {"coinbase-addr", 1, nullptr, 1013},
    {"coinbase-sig", 1, nullptr, 1015},
    {"config", 1, nullptr, 'c'},
    {"debug", 0, nullptr, 'D'},
    {"help", 0, nullptr, 'h'},
    {"no-gbt", 0, nullptr, 1011},
    {"no-getwork", 0, nullptr, 1010},
    {"no-longpoll", 0, nullptr, 1003},
    {"no-redirect", 0, nullptr, 1009},
    {"no-stratum", 0, nullptr, 1007},
    {"pass", 1, nullptr, 'p'},
    {"protocol-dump", 0, nullptr, 'P'},
    {"proxy", 1, nullptr, 'x'},
    {"quiet", 0, nullptr, 'q'},
    {"retries", 1, nullptr, 'r'},
    {"retry-pause", 1, nullptr, 'R'},
    {"scantime", 1, nullptr, 's'},
    {"syslog", 0, nullptr, 'S'},
    {"threads", 1, nullptr, 't'},
    {"timeout", 1, nullptr, 'T'},
    {"url", 1, nullptr, 'o'},
    {"user", 1, nullptr, 'u'},
    {"userpass", 1, nullptr, 'O'},
    {"version", 0, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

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
    "  -h, --help            display this help text and exit\n";

// An error naming the offending argument, then the try-help line.
[[noreturn]] void arg_error(const char *fmt, const char *pname, const char *arg)
{
    fprintf(stderr, fmt, pname, arg);
    show_usage_and_exit(1);
}

void replace_string(char **slot, char *value)
{
    free(*slot);
    *slot = value;
}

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

int int_in_range(const char *arg, int lo, int hi)
{
    int v = lenient_int(arg);
    if (v < lo || v > hi)
        show_usage_and_exit(1);
    return v;
}

void parse_algo(const char *arg, const char *pname)
{
    if (!strcmp(arg, "scrypt")) {
        opt_algo = ALGO_SCRYPT;
        return;
    }
    if (!strncmp(arg, "scrypt:", 7)) {
        const char *rest = arg + 7;
        char *end;
        errno = 0;
        long n = strtol(rest, &end, 10);
        if (end != rest && !*end && errno == 0 && n >= 2 && n <= INT_MAX &&
            !(n & (n - 1))) {
            opt_algo = ALGO_SCRYPT;
            opt_scrypt_n = static_cast<int>(n);
            return;
        }
    }
    if (!strcmp(arg, "sha256d")) {
        opt_algo = ALGO_SHA256D;
        return;
    }
    arg_error("%s: unknown algorithm -- '%s'\n", pname, arg);
}

char *copy_range(const char *begin, const char *end)
{
    return strndup(begin, static_cast<size_t>(end - begin));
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

// The "user:password@" of a URL, or null colon/at when it has none.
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

void parse_url(char *arg, const char *pname)
{
    char *scheme_end = strstr(arg, "://");
    char *authority = scheme_end ? scheme_end + 3 : arg;
    char *colon, *at;
    url_credentials(arg, &colon, &at);

    char *host = authority;
    if (at) {
        if (colon) {
            replace_string(&rpc_userpass, copy_range(authority, at));
            replace_string(&rpc_user, copy_range(authority, colon));
            replace_string(&rpc_pass, copy_range(colon + 1, at));
            at = mask_url_password(arg, colon, at);
        } else {
            replace_string(&rpc_user, copy_range(authority, at));
        }
        host = at + 1;
    }

    if (!scheme_end) {
        if (!*host || *host == '/')
            arg_error("%s: invalid URL -- '%s'\n", pname, arg);
        size_t size = strlen("http://") + strlen(host) + 1;
        char *url = static_cast<char *>(malloc(size));
        if (url)
            snprintf(url, size, "http://%s", host);
        replace_string(&rpc_url, url);
    } else {
        if (strncasecmp(arg, "http://", 7) && strncasecmp(arg, "https://", 8) &&
            strncasecmp(arg, "stratum+tcp://", 14) && strncasecmp(arg, "stratum+tcps://", 15))
            arg_error("%s: unknown protocol -- '%s'\n", pname, arg);
        size_t scheme_len = static_cast<size_t>(authority - arg);
        size_t size = scheme_len + strlen(host) + 1;
        char *url = static_cast<char *>(malloc(size));
        if (url) {
            memcpy(url, arg, scheme_len);
            strcpy(url + scheme_len, host);
        }
        replace_string(&rpc_url, url);
    }
    have_stratum = !opt_benchmark && rpc_url && !strncasecmp(rpc_url, "stratum", 7);
}

void parse_userpass(char *arg, const char *pname)
{
    char *colon = strchr(arg, ':');
    if (!colon)
        arg_error("%s: invalid username:password pair -- '%s'\n", pname, arg);
    replace_string(&rpc_userpass, strdup(arg));
    replace_string(&rpc_user, copy_range(arg, colon));
    replace_string(&rpc_pass, strdup(colon + 1));
    mask_password(colon + 1);
}

long proxy_type(const char *arg)
{
    static const struct {
        const char *prefix;
        long type;
    } types[] = {
        {"socks4://", CURLPROXY_SOCKS4},
        {"socks5://", CURLPROXY_SOCKS5},
        {"socks4a://", CURLPROXY_SOCKS4A},
        {"socks5h://", CURLPROXY_SOCKS5_HOSTNAME},
    };
    for (const auto &t : types)
        if (!strncasecmp(arg, t.prefix, strlen(t.prefix)))
            return t.type;
    return CURLPROXY_HTTP;
}

[[noreturn]] void show_version_and_exit()
{
    printf("orehound 2.5.1\n built on " __DATE__ "\n features:\n");
    printf("%s\n", curl_version());
    exit(0);
}

}  // namespace

long curl_init_flags()
{
    bool tls = !opt_benchmark && rpc_url &&
               (!strncasecmp(rpc_url, "https://", 8) || !strncasecmp(rpc_url, "stratum+tcps://", 15));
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

void parse_arg(int key, char *arg, const char *pname)
{
    switch (key) {
    case 'a':
        parse_algo(arg, pname);
        break;
    case 'B':
        opt_background = true;
        break;
    case 'c':
        load_config_file(arg, pname);
        break;
    case 'D':
        opt_debug = true;
        break;
    case 'h':
        show_usage_and_exit(0);
    case 'p':
        replace_string(&rpc_pass, strdup(arg));
        mask_password(arg);
        break;
    case 'P':
        opt_protocol = true;
        break;
    case 'q':
        opt_quiet = true;
        break;
    case 'r':
        opt_retries = int_in_range(arg, -1, 9999);
        break;
    case 'R':
        opt_fail_pause = int_in_range(arg, 1, 9999);
        break;
    case 's':
        opt_scantime = int_in_range(arg, 1, 9999);
        break;
    case 'S':
        use_syslog = true;
        break;
    case 't':
        opt_n_threads = int_in_range(arg, 1, 9999);
        break;
    case 'T':
        opt_timeout = int_in_range(arg, 1, 99999);
        break;
    case 'o':
        parse_url(arg, pname);
        break;
    case 'O':
        parse_userpass(arg, pname);
        break;
    case 'u':
        replace_string(&rpc_user, strdup(arg));
        break;
    case 'V':
        show_version_and_exit();
    case 'x':
        replace_string(&opt_proxy, strdup(arg));
        opt_proxy_type = proxy_type(arg);
        {
            // Proxy credentials are a secret like any other password.
            char *colon, *at;
            url_credentials(arg, &colon, &at);
            if (colon)
                mask_url_password(arg, colon, at);
        }
        break;
    case 1001:
        replace_string(&opt_cert, strdup(arg));
        break;
    case 1003:
        want_longpoll = false;
        break;
    case 1005:
        opt_benchmark = true;
        want_longpoll = false;
        want_stratum = false;
        have_stratum = false;
        break;
    case 1007:
        want_stratum = false;
        break;
    case 1009:
        opt_redirect = false;
        break;
    case 1010:
        allow_getwork = false;
        break;
    case 1011:
        have_gbt = false;
        break;
    case 1013: {
        size_t n = address_to_script(pk_script, sizeof(pk_script), arg);
        if (!n || n > sizeof(pk_script))
            arg_error("%s: invalid address -- '%s'\n", pname, arg);
        pk_script_size = static_cast<int>(n);
        // An unknown version byte is paid as a key hash: say so, since a
        // script-hash address of another coin would lose the reward.
        int version = address_base58_version(arg);
        if (!address_version_known(version))
            applog(LOG_WARNING, "Payout address version byte %d is not a known public-key-hash version;"
                   " paying to a public-key-hash script", version);
        break;
    }
    case 1015:
        if (strlen(arg) > sizeof(coinbase_sig) - 1) {
            fprintf(stderr, "%s: coinbase signature too long\n", pname);
            show_usage_and_exit(1);
        }
        strcpy(coinbase_sig, arg);
        break;
    default:
        show_usage_and_exit(1);
    }
}
