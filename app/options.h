// The command line and the JSON configuration file (-c), turned into one
// Config value before anything starts.
//
// Options are applied strictly in the order they are met, a later one
// overwriting an earlier one; a configuration file acts at the position of
// its -c. Every -o adds a pool: -u, -p, -O, --cert and -x after it belong
// to that pool, the ones before the first -o are the defaults every pool
// starts from; all other options are global wherever they appear. Every
// error writes its message (program path first) and, apart from the
// configuration file's own messages, the try-help line to standard error
// and exits with status 1; --help and --version print to standard output
// and exit with status 0. Nothing here is global: the
// state of one parse lives in an OptionParser.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <getopt.h>
#include <jansson.h>

#include "app/config.h"

namespace app {

// The keys of the options without a short letter.
enum OptionKey : int {
    key_cert = 1001,
    key_no_longpoll = 1003,
    key_benchmark = 1005,
    key_no_stratum = 1007,
    key_no_redirect = 1009,
    key_no_getwork = 1010,
    key_no_gbt = 1011,
    key_coinbase_addr = 1013,
    key_coinbase_sig = 1015,
    key_failover_recheck = 1017,
    key_api_bind = 1018,
    key_api_token = 1019,
    key_suggest_diff = 1020,
    key_summary_interval = 1024,
};

inline constexpr char short_options[] = "BSa:c:Dhp:Px:qr:R:s:t:T:o:u:O:V";

// Alphabetical by long name; the configuration file is read in this order
// (not in the order of its keys). Ends with a zero entry, as getopt_long
// wants it.
inline constexpr struct option long_options[] = {
    {"algo", 1, nullptr, 'a'},
    {"api-bind", 1, nullptr, key_api_bind},
    {"api-token", 1, nullptr, key_api_token},
    {"background", 0, nullptr, 'B'},
    {"benchmark", 0, nullptr, key_benchmark},
    {"cert", 1, nullptr, key_cert},
    {"coinbase-addr", 1, nullptr, key_coinbase_addr},
    {"coinbase-sig", 1, nullptr, key_coinbase_sig},
    {"config", 1, nullptr, 'c'},
    {"debug", 0, nullptr, 'D'},
    {"failover-recheck", 1, nullptr, key_failover_recheck},
    {"help", 0, nullptr, 'h'},
    {"no-gbt", 0, nullptr, key_no_gbt},
    {"no-getwork", 0, nullptr, key_no_getwork},
    {"no-longpoll", 0, nullptr, key_no_longpoll},
    {"no-redirect", 0, nullptr, key_no_redirect},
    {"no-stratum", 0, nullptr, key_no_stratum},
    {"pass", 1, nullptr, 'p'},
    {"protocol-dump", 0, nullptr, 'P'},
    {"proxy", 1, nullptr, 'x'},
    {"quiet", 0, nullptr, 'q'},
    {"retries", 1, nullptr, 'r'},
    {"retry-pause", 1, nullptr, 'R'},
    {"scantime", 1, nullptr, 's'},
    {"suggest-diff", 1, nullptr, key_suggest_diff},
    {"summary-interval", 1, nullptr, key_summary_interval},
    {"syslog", 0, nullptr, 'S'},
    {"threads", 1, nullptr, 't'},
    {"timeout", 1, nullptr, 'T'},
    {"url", 1, nullptr, 'o'},
    {"user", 1, nullptr, 'u'},
    {"userpass", 1, nullptr, 'O'},
    {"version", 0, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The longest payout script --coinbase-addr may give (a version-16
// witness program of 40 bytes with its two prefix bytes).
inline constexpr size_t max_payout_script = 42;
// The longest --coinbase-sig text.
inline constexpr size_t max_coinbase_sig = 100;

// One parse: the settings so far and what finish() needs to complete them.
class OptionParser {
public:
    // pname: argv[0], the first word of every error message.
    explicit OptionParser(std::string pname);

    // Applies one option: key is the short letter or an OptionKey; arg is
    // the option's text (empty for an option without one). Secrets in arg
    // are masked in place (-p, -O, --api-token, the URL's and the proxy's
    // passwords), so the process arguments no longer show them. Exits on
    // any error; -h and -V print and exit 0; -c reads a configuration file
    // at once.
    void apply(int key, char *arg);

    // Applies every known key of the JSON object in file fname, walking
    // long_options in its order. A string value is the argument of an
    // option that takes one (an integer too, for an option whose argument
    // is a number); true turns on an option without one, false leaves it
    // as if absent. Errors write a message (no try-help line) and exit 1;
    // "config" itself is refused inside a file. A key that is no option
    // (nor "pools", nor a pool's key) is ignored with a warning naming the
    // file and the key (Config::warnings). After those keys, "pools" (an
    // array of objects with "url" and optionally "user", "pass",
    // "userpass", "cert", "proxy", all strings) adds one pool per object,
    // as -o URL followed by those options would.
    void load_config_file(const char *fname);

    // The finished configuration, once the whole command line is applied:
    // exits 1 with "%s: no URL supplied" when there is no pool outside
    // benchmark mode, and (outside benchmark mode) when a pool's --cert
    // file cannot be opened, read or holds no PEM certificate, or when an
    // HTTP pool is left with neither getblocktemplate nor getwork. Builds each pool's HTTP pair from its user and
    // password unless -O or its URL gave one (so those win over -u/-p
    // whatever the order; a pair inherited from before the first -o gives
    // way to the pool's own -u, -p or URL user), takes one thread per
    // processor of cpus (for the int form the processors 0 .. processors-1,
    // at least one) as the default -t, with the miners bound to those only,
    // makes 3 the default -r when there are several pools (so that failing
    // over can happen) and copies the shared settings into every part.
    // With a single pool, cfg.net carries that pool's --cert and -x, so the
    // result is what it was before pools could be repeated.
    Config finish(std::vector<int> cpus) const;
    Config finish(int processors) const;

private:
    // The settings an -o may give its pool; before the first -o, those
    // every pool starts from.
    struct PoolOptions {
        std::string url, user, pass;
        std::optional<std::string> userpass;  // from -O or the URL's "user:pass@"
        bool pair_inherited = false;          // userpass is the defaults' (-O before the first -o)
        std::string cert, proxy;
        long proxy_type = net::ConnectionSettings{}.proxy_type;
    };

    // Where -u, -p, -O, --cert and -x go now.
    PoolOptions &current() { return pools_.empty() ? defaults_ : pools_.back(); }
    void add_pool(char *url);
    void parse_url(PoolOptions &pool, char *arg);
    void parse_userpass(char *arg);
    void own_credential(PoolOptions &pool);
    void parse_algo(const char *arg);
    void parse_payout_address(const char *arg);
    void parse_api_bind(const char *arg);
    int number(int key, const char *arg, int lo, int hi) const;
    void check_pools() const;
    void parse_suggest_diff(const char *arg);
    void parse_api_token(char *arg);
    void apply_pool_object(const char *fname, size_t index, json_t *pool);
    [[noreturn]] void arg_error(const char *fmt, const char *arg) const;

    std::string pname_;
    Config cfg_;                 // the global settings; pools come from pools_
    source::SourceConfig shared_;  // what every pool shares: --no-*, --benchmark, --coinbase-*
    PoolOptions defaults_;
    std::vector<PoolOptions> pools_;
    int threads_ = 0;            // -t; 0: none given
    bool retries_given_ = false;  // -r
};

// Parses argv (and any -c file) into a Config, as above. An argument left
// after the options: "%s: unsupported non-option argument -- '%s'", the
// try-help line, exit 1. getopt_long reports unknown options and missing
// arguments in its own words, then the try-help line follows.
Config parse_command_line(int argc, char *argv[]);

// The processors this process may run on, as nproc counts them: those of
// its affinity mask (taskset, systemd's AllowedCPUs=, a container's CPU
// set), in increasing order; never empty.
std::vector<int> usable_cpus();

// Pool number pool (0: the first) has a Stratum URL ("stratum..." in any
// case) and benchmark mode is off: its Stratum thread starts at once, with
// no long polling. False for a pool that does not exist.
bool stratum_url(const Config &cfg, size_t pool = 0);

// Flags for util::CurlGlobal: CURL_GLOBAL_ALL when any pool has a TLS URL
// (https:// or stratum+tcps://, any case) outside benchmark mode, else
// CURL_GLOBAL_ALL without CURL_GLOBAL_SSL.
long curl_init_flags(const Config &cfg);

// Status 0: the usage text on standard output; otherwise the try-help line
// on standard error. Then exits with that status.
[[noreturn]] void show_usage_and_exit(int status);

}  // namespace app
