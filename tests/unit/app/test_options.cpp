// The option parser: URL rules and password masking, -O/-p/-u, proxy
// types, numbers and algorithms, payout address and text, the command line
// as a whole and the configuration file; every error exit as a death test
// with its exact standard-error text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <curl/curl.h>

#include "app/options.h"
#include "support.h"

namespace {

const char try_help[] = "Try `houndd --help' for more information.\n";

// An argument in a writable buffer, as in argv, so masking can be seen.
struct Arg {
    std::vector<char> buf;
    explicit Arg(const std::string &s) : buf(s.begin(), s.end()) { buf.push_back('\0'); }
    char *c_str() { return buf.data(); }
    // The buffer's full contents: the text and what its old tail became.
    std::string raw() const { return std::string(buf.begin(), buf.end()); }
};

// A writable argv of "houndd" and args.
struct Argv {
    std::vector<Arg> args;
    std::vector<char *> ptrs;
    explicit Argv(const std::vector<std::string> &list)
    {
        args.emplace_back("houndd");
        for (const auto &s : list)
            args.emplace_back(s);
        for (auto &a : args)
            ptrs.push_back(a.c_str());
        ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(args.size()); }
    char **argv() { return ptrs.data(); }
};

// The arguments as one line, for a test's trace.
std::string joined(const std::vector<std::string> &args)
{
    std::string line;
    for (const auto &a : args)
        line += a + " ";
    return line;
}

app::Config parse(const std::vector<std::string> &args)
{
    Argv a(args);
    return app::parse_command_line(a.argc(), a.argv());
}

// exact() without its end: the text, then whatever follows.
std::string exact(const std::string &text);
std::string prefix(const std::string &text)
{
    std::string re = exact(text);
    return re.substr(0, re.size() - 1);
}

// A parser that has one option applied; finish() with a URL given first
// when the case itself gives none.
struct Parsed {
    app::OptionParser p{"houndd"};
    app::Config apply(int key, Arg &arg, bool with_url = true)
    {
        if (with_url) {
            Arg url("h:1");
            p.apply('o', url.c_str());
        }
        p.apply(key, arg.c_str());
        return p.finish(1);
    }
};

// The --cert files the cases name are real CA files in the working
// directory, since the parser checks each pool's before anything starts.
class CertFiles : public ::testing::Environment {
public:
    void SetUp() override
    {
        char dir[] = "/tmp/houndd-certs-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        FILE *in = fopen(OREHOUND_SOURCE_DIR "/tests/integration/lib/tls/server.pem", "r");
        ASSERT_NE(in, nullptr);
        std::string pem;
        for (int ch; (ch = fgetc(in)) != EOF;)
            pem += static_cast<char>(ch);
        fclose(in);
        for (const char *name : names) {
            FILE *out = fopen((dir_ + "/" + name).c_str(), "w");
            ASSERT_NE(out, nullptr);
            fputs(pem.c_str(), out);
            fclose(out);
        }
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override
    {
        for (const char *name : names)
            unlink((dir_ + "/" + name).c_str());
        rmdir(dir_.c_str());
    }

private:
    static constexpr const char *names[] = {"ca.pem", "late.pem", "a.pem", "b.pem", "d.pem"};
    std::string dir_;
};
const auto *const cert_files = ::testing::AddGlobalTestEnvironment(new CertFiles);

// Standard error of f(), which must return.
template <typename F>
std::string stderr_of(F f)
{
    fflush(stderr);
    FILE *tmp = tmpfile();
    int saved = dup(STDERR_FILENO);
    dup2(fileno(tmp), STDERR_FILENO);
    f();
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string out;
    rewind(tmp);
    for (int ch; (ch = fgetc(tmp)) != EOF;)
        out += static_cast<char>(ch);
    fclose(tmp);
    return out;
}

TEST(Options, UrlRulesCredentialsAndInPlaceMasking)
{
    struct {
        const char *arg;
        const char *url, *user, *pass, *userpass;
        bool stratum;
        std::string masked;  // whole buffer afterwards, zero bytes included
    } cases[] = {
        {"127.0.0.1:8332", "http://127.0.0.1:8332", "", "", ":", false,
         std::string("127.0.0.1:8332\0", 15)},
        {"HTTPS://Node:443/path", "HTTPS://Node:443/path", "", "", ":", false,
         std::string("HTTPS://Node:443/path\0", 22)},
        {"stratum+tcp://u:p@pool:3333", "stratum+tcp://pool:3333", "u", "p", "u:p", true,
         std::string("stratum+tcp://u:x@pool:3333\0", 28)},
        {"Stratum+TCPS://u:secret@pool:3334", "Stratum+TCPS://pool:3334", "u", "secret", "u:secret", true,
         std::string("Stratum+TCPS://u:x@pool:3334\0\0\0\0\0\0", 34)},
        {"user:pw@host:9", "http://host:9", "user", "pw", "user:pw", false,
         std::string("user:x@host:9\0\0", 15)},
        {"http://u:@h:1", "http://h:1", "u", "", "u:", false, std::string("http://u:@h:1\0", 14)},
        // No pair in the URL: it is built from the user and password.
        {"http://onlyuser@h:1", "http://h:1", "onlyuser", "", "onlyuser:", false,
         std::string("http://onlyuser@h:1\0", 20)},
        // The last "@" ends the credentials; the first ":" splits them.
        {"http://a:b:c@d@h:1", "http://h:1", "a", "b:c@d", "a:b:c@d", false,
         std::string("http://a:x@h:1\0\0\0\0\0", 19)},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.arg);
        Arg arg(c.arg);
        app::Config cfg = Parsed().apply('o', arg, false);
        EXPECT_EQ(cfg.pools.list[0].url, c.url);
        EXPECT_EQ(cfg.pools.list[0].user, c.user);
        EXPECT_EQ(cfg.pools.list[0].pass, c.pass);
        EXPECT_EQ(cfg.pools.list[0].userpass, c.userpass);
        EXPECT_EQ(app::stratum_url(cfg), c.stratum);
        // A Stratum URL: its thread and no long polling.
        EXPECT_EQ(cfg.pools.list[0].want_longpoll, !c.stratum);
        EXPECT_EQ(arg.raw(), c.masked);
    }
}

TEST(Options, UserOnlyUrlKeepsEarlierPassword)
{
    app::OptionParser p("houndd");
    Arg pass("old"), url("http://newuser@h:1");
    p.apply('p', pass.c_str());
    p.apply('o', url.c_str());
    app::Config cfg = p.finish(1);
    EXPECT_EQ(cfg.pools.list[0].user, "newuser");
    EXPECT_EQ(cfg.pools.list[0].pass, "old");
    EXPECT_EQ(cfg.pools.list[0].userpass, "newuser:old");  // no pair given: built
}

TEST(Options, BenchmarkModeNeverUsesStratum)
{
    // Before or after the URL.
    for (bool benchmark_first : {true, false}) {
        SCOPED_TRACE(benchmark_first);
        app::OptionParser p("houndd");
        Arg url("stratum+tcp://u:p@pool:3333");
        char empty[1] = "";
        if (benchmark_first)
            p.apply(app::key_benchmark, empty);
        p.apply('o', url.c_str());
        if (!benchmark_first)
            p.apply(app::key_benchmark, empty);
        app::Config cfg = p.finish(1);
        EXPECT_TRUE(cfg.benchmark);
        EXPECT_TRUE(cfg.mining.benchmark);
        EXPECT_FALSE(app::stratum_url(cfg));
        EXPECT_FALSE(cfg.pools.list[0].want_stratum);
        EXPECT_FALSE(cfg.pools.list[0].want_longpoll);
    }
    Arg url("stratum+tcp://pool:3333");
    EXPECT_TRUE(app::stratum_url(Parsed().apply('o', url, false)));
}

TEST(Options, StratumUrlWithNoStratumKeepsItsThread)
{
    app::Config cfg = parse({"-o", "stratum+tcp://pool:3333", "--no-stratum"});
    EXPECT_TRUE(app::stratum_url(cfg));
    EXPECT_TRUE(cfg.pools.list[0].want_stratum);
    EXPECT_FALSE(cfg.pools.list[0].want_longpoll);
    // An HTTP URL with --no-stratum refuses the switch.
    EXPECT_FALSE(parse({"-o", "http://h:1", "--no-stratum"}).pools.list[0].want_stratum);
}

TEST(Options, UserpassAndPasswordAreMasked)
{
    struct {
        int key;
        const char *arg;
        const char *user, *pass, *userpass;
        std::string masked;
    } cases[] = {
        {'O', "a:b", "a", "b", "a:b", std::string("a:x\0", 4)},
        {'O', "a:", "a", "", "a:", std::string("a:\0", 3)},
        {'O', ":pw", "", "pw", ":pw", std::string(":x\0\0", 4)},
        {'O', "a:b:c", "a", "b:c", "a:b:c", std::string("a:x\0\0\0", 6)},
        {'p', "secret", "", "secret", ":secret", std::string("x\0\0\0\0\0\0", 7)},
        {'p', "", "", "", ":", std::string("\0", 1)},
        {'u', "name", "name", "", "name:", std::string("name\0", 5)},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(1, static_cast<char>(c.key)) + " " + c.arg);
        Arg arg(c.arg);
        app::Config cfg = Parsed().apply(c.key, arg);
        EXPECT_EQ(cfg.pools.list[0].user, c.user);
        EXPECT_EQ(cfg.pools.list[0].pass, c.pass);
        EXPECT_EQ(cfg.pools.list[0].userpass, c.userpass);
        EXPECT_EQ(arg.raw(), c.masked);
    }
}

TEST(Options, LaterUserDoesNotChangeThePair)
{
    app::OptionParser p("houndd");
    Arg url("h:1"), pair("a:b"), user("c");
    p.apply('o', url.c_str());
    p.apply('O', pair.c_str());
    p.apply('u', user.c_str());
    app::Config cfg = p.finish(1);
    EXPECT_EQ(cfg.pools.list[0].userpass, "a:b");
    EXPECT_EQ(cfg.pools.list[0].user, "c");
    EXPECT_EQ(cfg.pools.list[0].pass, "b");
}

// The pair of -O or the URL wins over -u/-p on either side of it, and argv
// no longer shows a password.
TEST(Options, PairWinsOverUserAndPasswordWhateverTheOrder)
{
    struct {
        std::vector<std::string> args;
        const char *userpass, *user, *pass;
    } cases[] = {
        {{"-u", "c", "-p", "d", "-O", "a:b", "-o", "h:1"}, "a:b", "a", "b"},
        {{"-O", "a:b", "-u", "c", "-p", "d", "-o", "h:1"}, "a:b", "c", "d"},
        {{"-p", "d", "-o", "http://a:b@h:1"}, "a:b", "a", "b"},
        {{"-o", "http://a:b@h:1", "--user=c", "--pass=d"}, "a:b", "c", "d"},
        {{"-u", "c", "-p", "d", "-o", "h:1"}, "c:d", "c", "d"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        Argv a(c.args);
        app::Config cfg = app::parse_command_line(a.argc(), a.argv());
        EXPECT_EQ(cfg.pools.list[0].userpass, c.userpass);
        EXPECT_EQ(cfg.pools.list[0].user, c.user);
        EXPECT_EQ(cfg.pools.list[0].pass, c.pass);
        for (size_t i = 1; i < a.args.size(); i++)  // argv[0] is "houndd"
            EXPECT_EQ(strpbrk(a.args[i].c_str(), "bd"), nullptr) << a.args[i].c_str();
    }
}

TEST(Options, ProxyTypeFollowsPrefixAndItsPasswordIsMasked)
{
    struct {
        const char *arg;
        long type;
        std::string masked;  // empty: unchanged
    } cases[] = {
        {"socks4://h:1080", CURLPROXY_SOCKS4, ""},
        {"SOCKS5://h:1080", CURLPROXY_SOCKS5, ""},
        {"socks4a://h:1080", CURLPROXY_SOCKS4A, ""},
        {"Socks5h://h:1080", CURLPROXY_SOCKS5_HOSTNAME, ""},
        {"http://h:3128", CURLPROXY_HTTP, ""},
        {"h:3128", CURLPROXY_HTTP, ""},
        {"socks5:/h", CURLPROXY_HTTP, ""},
        {"socks5://u:pw@h:1080", CURLPROXY_SOCKS5, std::string("socks5://u:x@h:1080\0\0", 21)},
    };
    EXPECT_EQ(CURLPROXY_SOCKS4, 4);
    EXPECT_EQ(CURLPROXY_SOCKS5_HOSTNAME, 7);
    for (auto &c : cases) {
        SCOPED_TRACE(c.arg);
        Arg arg(c.arg);
        app::Config cfg = Parsed().apply('x', arg);
        EXPECT_EQ(cfg.net.proxy_type, c.type);
        EXPECT_EQ(cfg.net.proxy, c.arg);  // as written, password and all
        EXPECT_EQ(cfg.pools.list[0].net.proxy, c.arg);
        EXPECT_EQ(arg.raw(), c.masked.empty() ? Arg(c.arg).raw() : c.masked);
    }
}

TEST(Options, NumbersAreReadLeniently)
{
    using Get = std::function<int(const app::Config &)>;
    const Get threads = [](const app::Config &c) { return c.mining.threads; };
    const Get retries = [](const app::Config &c) {
        EXPECT_EQ(c.pools.list[0].retries, c.mining.retries);
        return c.mining.retries;
    };
    const Get pause = [](const app::Config &c) {
        EXPECT_EQ(c.pools.list[0].fail_pause, c.mining.fail_pause);
        return c.mining.fail_pause;
    };
    const Get scantime = [](const app::Config &c) { return c.mining.scantime; };
    const Get timeout = [](const app::Config &c) {
        EXPECT_EQ(c.pools.list[0].net.timeout, c.net.timeout);
        return c.net.timeout;
    };
    struct {
        int key;
        const char *arg;
        const Get &setting;
        int value;
    } cases[] = {
        {'t', " +12abc", threads, 12},
        {'t', "9999", threads, 9999},
        {'r', "-1", retries, -1},
        {'r', "0", retries, 0},
        {'r', "none", retries, 0},  // no digits reads as 0, valid for -r
        {'r', "\t7 retries", retries, 7},
        {'R', "1", pause, 1},
        {'s', "9999", scantime, 9999},
        {'T', "99999", timeout, 99999},
        {'T', "1.9", timeout, 1},
    };
    for (auto &c : cases) {
        Arg arg(c.arg);
        EXPECT_EQ(c.setting(Parsed().apply(c.key, arg)), c.value)
            << static_cast<char>(c.key) << " '" << c.arg << "'";
    }
}

// What the start-up checks must let through: URLs that only look like
// the mistakes, every proxy scheme houndd knows, a real CA file.
TEST(Options, WellFormedUrlsProxiesAndCertificatesPass)
{
    struct {
        std::vector<std::string> args;
        std::string url;
    } cases[] = {
        {{"-o", "localhost:8332"}, "http://localhost:8332"},
        {{"-o", "h:1"}, "http://h:1"},
        {{"-o", "host:3333/path:x"}, "http://host:3333/path:x"},
        {{"-o", "stratum+tcp://[::1]:3333"}, "stratum+tcp://[::1]:3333"},
        {{"-o", "STRATUM+TCPS://u:p@h:65535/"}, "STRATUM+TCPS://h:65535/"},
        {{"-o", "https://h", "--cert", "ca.pem"}, "https://h"},
        {{"-o", "stratum+tcp://h:1", "--no-gbt", "--no-getwork"}, "stratum+tcp://h:1"},
        {{"-o", "h:1", "--no-gbt"}, "http://h:1"},
    };
    for (auto &c : cases)
        EXPECT_EQ(parse(c.args).pools.list.at(0).url, c.url) << joined(c.args);
    for (const char *proxy : {"http://p:1", "HTTPS://p:1", "socks4://p:1", "socks4a://p:1", "socks5://u:pw@p:1",
                              "socks5h://p:1", "p:3128", "u:a://b@p:1"})
        EXPECT_EQ(parse({"-o", "h:1", "-x", proxy}).pools.list.at(0).net.proxy, proxy);
    // Benchmark mode contacts nothing: nothing to check there.
    EXPECT_TRUE(parse({"--benchmark", "-o", "h:1", "--cert", "missing.pem", "--no-gbt", "--no-getwork"}).benchmark);
}

TEST(Options, DefaultsAndThreadsFollowProcessors)
{
    app::OptionParser p("houndd");
    Arg url("h:1");
    p.apply('o', url.c_str());
    for (int processors : {0, 1, 6}) {
        app::Config cfg = p.finish(processors);
        int want = processors < 1 ? 1 : processors;
        EXPECT_EQ(cfg.mining.cpus.size(), static_cast<size_t>(want));
        EXPECT_EQ(cfg.mining.threads, want);
    }
    // The processors the process may use, wherever they are.
    app::Config some = p.finish(std::vector<int>{3, 5});
    EXPECT_EQ(some.mining.cpus, (std::vector<int>{3, 5}));
    EXPECT_EQ(some.mining.threads, 2);
    app::Config cfg = parse({"-o", "h:1"});
    EXPECT_EQ(cfg.mining.cpus, app::usable_cpus());
    EXPECT_EQ(cfg.mining.threads, static_cast<int>(app::usable_cpus().size()));
    EXPECT_EQ(cfg.mining.algo, hash::Algo::scrypt);
    EXPECT_EQ(cfg.mining.scrypt_n, 1024);
    EXPECT_EQ(cfg.mining.retries, -1);
    EXPECT_EQ(cfg.mining.fail_pause, 30);
    EXPECT_EQ(cfg.mining.scantime, 5);
    EXPECT_EQ(cfg.net.timeout, 0);
    EXPECT_TRUE(cfg.net.redirect && cfg.pools.list[0].want_longpoll && cfg.pools.list[0].want_stratum &&
                cfg.pools.list[0].allow_getwork && cfg.pools.list[0].want_gbt);
    EXPECT_FALSE(cfg.background || cfg.benchmark || cfg.mining.quiet || cfg.log.debug ||
                 cfg.log.protocol || cfg.log.syslog);
    EXPECT_TRUE(cfg.pools.list[0].payout.script.empty());
}

// The processors are those of the affinity mask (as nproc counts them),
// not every one the machine has.
TEST(Options, UsableProcessorsAreThoseOfTheAffinityMask)
{
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    std::vector<int> mine;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &saved))
            mine.push_back(cpu);
    EXPECT_EQ(app::usable_cpus(), mine);
    if (mine.size() < 3)
        GTEST_SKIP() << "fewer than three processors to choose from";
    cpu_set_t two;
    CPU_ZERO(&two);
    CPU_SET(mine[1], &two);
    CPU_SET(mine.back(), &two);
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    const std::vector<int> got = app::usable_cpus();
    const int threads = parse({"-o", "h:1"}).mining.threads;
    sched_setaffinity(0, sizeof saved, &saved);
    EXPECT_EQ(got, (std::vector<int>{mine[1], mine.back()}));
    EXPECT_EQ(threads, 2);
}

TEST(Options, FlagsReachTheirParts)
{
    app::Config cfg = parse({"-B", "-S", "-D", "-P", "-q", "--no-redirect", "--no-longpoll",
                             "--no-getwork", "--no-gbt", "--cert", "ca.pem", "-o", "stratum+tcp://h:1"});
    EXPECT_TRUE(cfg.background && cfg.log.syslog && cfg.log.debug && cfg.log.protocol &&
                cfg.mining.quiet);
    EXPECT_FALSE(cfg.net.redirect || cfg.pools.list[0].net.redirect);
    EXPECT_FALSE(cfg.pools.list[0].allow_getwork || cfg.pools.list[0].want_gbt);
    EXPECT_EQ(cfg.net.cert, "ca.pem");
    EXPECT_EQ(cfg.pools.list[0].net.cert, "ca.pem");
}

TEST(Options, AlgorithmNames)
{
    struct {
        const char *arg;
        hash::Algo algo;
        int n;
    } cases[] = {
        {"scrypt:2048", hash::Algo::scrypt, 2048},
        {"scrypt", hash::Algo::scrypt, 2048},  // keeps the N chosen before
        {"scrypt:2", hash::Algo::scrypt, 2},
        {"scrypt: +8", hash::Algo::scrypt, 8},
        {"sha256d", hash::Algo::sha256d, 8},
        {"scrypt:1073741824", hash::Algo::scrypt, 1073741824},
    };
    app::OptionParser p("houndd");  // one parser: each case follows the one before
    Arg url("h:1");
    p.apply('o', url.c_str());
    for (auto &c : cases) {
        Arg arg(c.arg);
        p.apply('a', arg.c_str());
        app::Config cfg = p.finish(1);
        EXPECT_EQ(cfg.mining.algo, c.algo) << c.arg;
        EXPECT_EQ(cfg.pools.list[0].algo, c.algo) << c.arg;
        EXPECT_EQ(cfg.mining.scrypt_n, c.n) << c.arg;
    }
}

TEST(Options, CoinbaseSignatureOfHundredCharacters)
{
    std::string sig(100, 's');
    Arg arg(sig);
    EXPECT_EQ(Parsed().apply(app::key_coinbase_sig, arg).pools.list[0].payout.signature, sig);
}

TEST(Options, CurlInitFlagsAskForTlsOnlyForTlsUrls)
{
    struct {
        const char *url;
        bool benchmark;
        long flags;
    } cases[] = {
        {"", true, 2},
        {"https://h:443", true, 2},
        {"HTTPS://h:443", false, 3},
        {"stratum+tcps://h:1", false, 3},
        {"stratum+tcp://h:1", false, 2},
        {"http://h:1", false, 2},
    };
    EXPECT_EQ(CURL_GLOBAL_ALL, 3);
    for (auto &c : cases) {
        app::Config cfg;
        cfg.pools.list.resize(1);
        cfg.pools.list[0].url = c.url;
        cfg.benchmark = c.benchmark;
        EXPECT_EQ(app::curl_init_flags(cfg), c.flags) << c.url << " benchmark " << c.benchmark;
    }
}

TEST(Options, CoinbaseAddressBecomesItsOutputScript)
{
    struct {
        const char *addr;
        const char *script_hex;
        int warned_version;  // -1: no warning
    } cases[] = {
        {"1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa", "76a91462e907b15cbf27d5425399ebf6f0fb50ebb88f1888ac", -1},
        {"BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4", "0014751e76e8199196d454941c45d1b3a323f1433bd6", -1},
        // A version byte of no known kind is paid as a key hash, with a warning.
        {"bS2bAEJnfknSUmRF17ENi7Sx26ecFHmHm", nullptr, 1},
        {"2moHEgjwV8VTLAaBRTZiBYZFGp9YFAHGhGU", nullptr, 255},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.addr);
        Arg arg(c.addr);
        app::Config cfg;
        std::string log = stderr_of([&] { cfg = Parsed().apply(app::key_coinbase_addr, arg); });
        const auto &script = cfg.pools.list[0].payout.script;
        ASSERT_FALSE(script.empty());
        if (c.script_hex)
            EXPECT_EQ(to_hex(script.data(), script.size()), c.script_hex);
        else
            EXPECT_EQ(script.size(), 25u);  // OP_DUP OP_HASH160 <20> OP_EQUALVERIFY OP_CHECKSIG
        if (c.warned_version < 0) {
            EXPECT_EQ(log, "");
        } else {
            std::string line = "] Payout address version byte " + std::to_string(c.warned_version) +
                               " is not a known public-key-hash version; paying to a public-key-hash script\n";
            EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
            EXPECT_TRUE(log.size() > line.size() && log.compare(log.size() - line.size(), line.size(), line) == 0)
                << log;
        }
    }
}

// A file acts at the position of its -c; its keys apply in the table's order.
TEST(Options, ConfigurationFileAppliesInTableOrder)
{
    char path[] = "/tmp/houndd-options-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Numbers as JSON integers, a flag left off with false, a misspelt key.
    const std::string doc = R"({"userpass": "fu:fp", "url": "stratum+tcp://file:1", "threads": 2,
                                "algo": "sha256d", "quiet": false, "debug": true, "retries": -1,
                                "summary-interval": 0, "no-such-key": 17})";
    ASSERT_EQ(write(fd, doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
    close(fd);
    app::Config cfg = parse({"-t", "5", "-O", "cu:cp", "-c", path, "-a", "scrypt:4"});
    EXPECT_EQ(cfg.mining.threads, 2);
    EXPECT_EQ(cfg.mining.algo, hash::Algo::scrypt);
    EXPECT_EQ(cfg.mining.scrypt_n, 4);
    EXPECT_FALSE(cfg.mining.quiet);
    EXPECT_TRUE(cfg.log.debug);
    EXPECT_EQ(cfg.mining.retries, -1);
    EXPECT_EQ(cfg.summary_interval, 0);
    EXPECT_EQ(cfg.warnings, std::vector<std::string>{std::string(path) + ": unknown key 'no-such-key' ignored"});
    // false does not undo a flag given before the file.
    EXPECT_TRUE(parse({"-q", "-c", path}).mining.quiet);
    EXPECT_EQ(cfg.pools.list[0].url, "stratum+tcp://file:1");
    EXPECT_EQ(cfg.pools.list[0].userpass, "fu:fp");
    EXPECT_EQ(parse({"-c", path, "-t", "5"}).mining.threads, 5);
    unlink(path);
}

// One pool's settings in one line, so a table can hold whole pools.
std::string describe(const source::SourceConfig &s)
{
    std::string out = s.url + " user=" + s.user + " pass=" + s.pass + " pair=" + s.userpass +
                      " cert=" + s.net.cert + " proxy=" + s.net.proxy + "/" +
                      std::to_string(s.net.proxy_type) + " T=" + std::to_string(s.net.timeout) +
                      " r=" + std::to_string(s.retries) + " R=" + std::to_string(s.fail_pause);
    if (s.want_stratum)
        out += " stratum";
    if (s.want_longpoll)
        out += " longpoll";
    if (!s.net.redirect)
        out += " no-redirect";
    return out;
}

std::string describe(const net::ConnectionSettings &n)
{
    return "cert=" + n.cert + " proxy=" + n.proxy + "/" + std::to_string(n.proxy_type);
}

// With a single -o the pool gets what the one source got before pools
// could be repeated: every option applies to it, before or after the -o,
// the pair of -O or the URL wins over -u/-p, and cfg.net is its net.
TEST(Options, SinglePoolIsParsedAsBefore)
{
    struct {
        std::vector<std::string> args;
        const char *pool;
    } cases[] = {
        {{"-o", "h:1"}, "http://h:1 user= pass= pair=: cert= proxy=/0 T=0 r=-1 R=30 stratum longpoll"},
        {{"-u", "c", "-p", "d", "-O", "a:b", "-o", "h:1"},
         "http://h:1 user=a pass=b pair=a:b cert= proxy=/0 T=0 r=-1 R=30 stratum longpoll"},
        {{"-o", "h:1", "-u", "c", "-p", "d", "-O", "a:b"},
         "http://h:1 user=a pass=b pair=a:b cert= proxy=/0 T=0 r=-1 R=30 stratum longpoll"},
        // A pair given before the -o is a default: the pool's own -u replaces it.
        {{"-O", "a:b", "-o", "h:1", "-u", "c"},
         "http://h:1 user=c pass=b pair=c:b cert= proxy=/0 T=0 r=-1 R=30 stratum longpoll"},
        {{"-p", "d", "-o", "stratum+tcp://a@h:1"},
         "stratum+tcp://h:1 user=a pass=d pair=a:d cert= proxy=/0 T=0 r=-1 R=30 stratum"},
        {{"-o", "http://a:b@h:1", "-O", "c:d"},
         "http://h:1 user=c pass=d pair=c:d cert= proxy=/0 T=0 r=-1 R=30 stratum longpoll"},
        {{"-O", "c:d", "-o", "http://a:b@h:1"},
         "http://h:1 user=a pass=b pair=a:b cert= proxy=/0 T=0 r=-1 R=30 stratum longpoll"},
        {{"--cert", "ca.pem", "-o", "https://h:1", "-x", "socks4a://u:pw@p:1"},
         "https://h:1 user= pass= pair=: cert=ca.pem proxy=socks4a://u:pw@p:1/6 T=0 r=-1 R=30 stratum longpoll"},
        {{"-o", "h:1", "--cert", "late.pem", "-x", "p:3128"},
         "http://h:1 user= pass= pair=: cert=late.pem proxy=p:3128/0 T=0 r=-1 R=30 stratum longpoll"},
        {{"-o", "h:1", "-r", "5", "-R", "7", "-T", "9", "--no-redirect", "--no-longpoll", "--no-stratum"},
         "http://h:1 user= pass= pair=: cert= proxy=/0 T=9 r=5 R=7 no-redirect"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(joined(c.args));
        app::Config cfg = parse(c.args);
        ASSERT_EQ(cfg.pools.list.size(), 1u);
        const source::SourceConfig &pool = cfg.pools.list[0];
        EXPECT_EQ(describe(pool), c.pool);
        EXPECT_EQ(describe(cfg.net), describe(pool.net));
        EXPECT_EQ(cfg.net.timeout, pool.net.timeout);
        EXPECT_EQ(cfg.net.redirect, pool.net.redirect);
        EXPECT_EQ(cfg.mining.retries, pool.retries);
        EXPECT_EQ(cfg.pools.recheck, 300);
    }
}

// Several -o: -u, -p, -O, --cert and -x after an -o are its own, those
// before the first are every pool's defaults; the rest is global.
TEST(Options, EachPoolHasItsOwnCredentialsCertificateAndProxy)
{
    struct {
        std::vector<std::string> args;
        std::vector<std::string> pools;
        const char *net;  // cfg.net: the defaults
    } cases[] = {
        // Default user and password, one pool's own user.
        {{"-u", "du", "-p", "dp", "-o", "a:1", "-o", "b:2", "-u", "bu"},
         {"http://a:1 user=du pass=dp pair=du:dp cert= proxy=/0 T=0 r=3 R=30 stratum longpoll",
          "http://b:2 user=bu pass=dp pair=bu:dp cert= proxy=/0 T=0 r=3 R=30 stratum longpoll"},
         "cert= proxy=/0"},
        // The default pair is inherited; a pool's own -u, -p or URL user
        // replaces it, for HTTP as for Stratum. Its own pair still wins.
        {{"-O", "d:p", "-o", "a:1", "-o", "b:2", "-p", "bp", "-o", "stratum+tcp://c:3", "-u", "cu", "-p", "cp",
          "-o", "http://eu@e:5", "-o", "f:6", "-u", "fu", "-O", "fo:fp"},
         {"http://a:1 user=d pass=p pair=d:p cert= proxy=/0 T=0 r=3 R=30 stratum longpoll",
          "http://b:2 user=d pass=bp pair=d:bp cert= proxy=/0 T=0 r=3 R=30 stratum longpoll",
          "stratum+tcp://c:3 user=cu pass=cp pair=cu:cp cert= proxy=/0 T=0 r=3 R=30 stratum",
          "http://e:5 user=eu pass=p pair=eu:p cert= proxy=/0 T=0 r=3 R=30 stratum longpoll",
          "http://f:6 user=fo pass=fp pair=fo:fp cert= proxy=/0 T=0 r=3 R=30 stratum longpoll"},
         "cert= proxy=/0"},
        // A pool's URL credentials are its own; the next pool starts from
        // the defaults again. Global options count wherever they are.
        {{"-u", "du", "-o", "stratum+tcp://x:y@a:1", "-o", "http://b:2", "-T", "4", "--no-longpoll"},
         {"stratum+tcp://a:1 user=x pass=y pair=x:y cert= proxy=/0 T=4 r=3 R=30 stratum",
          "http://b:2 user=du pass= pair=du: cert= proxy=/0 T=4 r=3 R=30 stratum"},
         "cert= proxy=/0"},
        // Default CA file and proxy, each replaced by one pool only.
        {{"--cert", "d.pem", "-x", "socks5://h:1", "-o", "a:1", "--cert", "a.pem", "-o", "b:2", "-x",
          "http://p:3", "-o", "c:3"},
         {"http://a:1 user= pass= pair=: cert=a.pem proxy=socks5://h:1/5 T=0 r=3 R=30 stratum longpoll",
          "http://b:2 user= pass= pair=: cert=d.pem proxy=http://p:3/0 T=0 r=3 R=30 stratum longpoll",
          "http://c:3 user= pass= pair=: cert=d.pem proxy=socks5://h:1/5 T=0 r=3 R=30 stratum longpoll"},
         "cert=d.pem proxy=socks5://h:1/5"},
        // An explicit -r wins, even -1; -R reaches every pool.
        {{"-r", "-1", "-o", "a:1", "-O", "a:b", "-R", "9", "-o", "stratum+tcps://b:2", "-O", "c:d", "-o",
          "c:3"},
         {"http://a:1 user=a pass=b pair=a:b cert= proxy=/0 T=0 r=-1 R=9 stratum longpoll",
          "stratum+tcps://b:2 user=c pass=d pair=c:d cert= proxy=/0 T=0 r=-1 R=9 stratum",
          "http://c:3 user= pass= pair=: cert= proxy=/0 T=0 r=-1 R=9 stratum longpoll"},
         "cert= proxy=/0"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(joined(c.args));
        app::Config cfg = parse(c.args);
        std::vector<std::string> got;
        for (const auto &pool : cfg.pools.list)
            got.push_back(describe(pool));
        EXPECT_EQ(got, c.pools);
        EXPECT_EQ(describe(cfg.net), c.net);
        EXPECT_EQ(cfg.mining.retries, cfg.pools.list[0].retries);
    }
}

TEST(Options, EveryPoolsPasswordsAreMaskedInArgv)
{
    Argv a({"-p", "SECRET0", "-o", "http://u1:SECRET1@a:1", "-x", "socks5://pu:SECRET2@h:1", "-o", "b:2",
            "-O", "u2:SECRET3", "-o", "c:3", "--pass=SECRET4", "--api-token", "SECRET5"});
    app::Config cfg = app::parse_command_line(a.argc(), a.argv());
    for (size_t i = 1; i < a.args.size(); i++)
        EXPECT_EQ(strstr(a.args[i].c_str(), "SECRET"), nullptr) << a.args[i].c_str();
    ASSERT_EQ(cfg.pools.list.size(), 3u);
    EXPECT_EQ(cfg.pools.list[0].userpass, "u1:SECRET1");
    EXPECT_EQ(cfg.pools.list[0].net.proxy, "socks5://pu:SECRET2@h:1");
    EXPECT_EQ(cfg.pools.list[1].userpass, "u2:SECRET3");
    EXPECT_EQ(cfg.pools.list[2].userpass, ":SECRET4");
    EXPECT_EQ(cfg.api.token, "SECRET5");
    EXPECT_FALSE(cfg.api.enabled);  // a token alone serves nothing
}

TEST(Options, StratumAndTlsLookAtEveryPool)
{
    app::Config cfg = parse({"-o", "http://a:1", "-o", "Stratum+tcp://b:2", "-o", "HTTPS://c:3"});
    EXPECT_FALSE(app::stratum_url(cfg));
    EXPECT_FALSE(app::stratum_url(cfg, 0));
    EXPECT_TRUE(app::stratum_url(cfg, 1));
    EXPECT_FALSE(app::stratum_url(cfg, 3));
    EXPECT_TRUE(cfg.pools.list[0].want_longpoll);
    EXPECT_FALSE(cfg.pools.list[1].want_longpoll);
    EXPECT_EQ(app::curl_init_flags(cfg), CURL_GLOBAL_ALL);
    EXPECT_EQ(app::curl_init_flags(parse({"-o", "http://a:1", "-o", "stratum+tcp://b:2"})),
              CURL_GLOBAL_ALL & ~CURL_GLOBAL_SSL);
    EXPECT_EQ(app::curl_init_flags(parse({"-o", "a:1", "-o", "stratum+tcps://b:2", "--benchmark"})),
              CURL_GLOBAL_ALL & ~CURL_GLOBAL_SSL);
}

TEST(Options, FailoverRecheckAndApiAddress)
{
    EXPECT_EQ(parse({"-o", "h:1", "--failover-recheck", "1"}).pools.recheck, 1);
    EXPECT_EQ(parse({"--failover-recheck=99999", "-o", "h:1"}).pools.recheck, 99999);
    struct {
        const char *arg;
        const char *host;
        int port;
    } cases[] = {
        {"8080", "127.0.0.1", 8080},
        {"0", "127.0.0.1", 0},
        {"0.0.0.0:9100", "0.0.0.0", 9100},
        {"localhost:65535", "localhost", 65535},
        {"[::1]:9100", "::1", 9100},
        {"[fe80::1%lo]:00080", "fe80::1%lo", 80},
    };
    for (auto &c : cases) {
        app::Config cfg = parse({"-o", "h:1", "--api-bind", c.arg});
        EXPECT_TRUE(cfg.api.enabled) << c.arg;
        EXPECT_EQ(cfg.api.host, c.host) << c.arg;
        EXPECT_EQ(cfg.api.port, c.port) << c.arg;
    }
    app::Config none = parse({"-o", "h:1"});
    EXPECT_FALSE(none.api.enabled);
    EXPECT_EQ(none.api.token, "");
    // White space inside and bytes past ASCII can be sent in a header.
    EXPECT_EQ(parse({"-o", "h:1", "--api-token", "a b\xC3\xA9"}).api.token, "a b\xC3\xA9");
}

// The difficulty to suggest: any positive finite number, for every pool;
// none without the option.
TEST(Options, SuggestedDifficulty)
{
    struct {
        const char *arg;
        double value;
    } cases[] = {
        {"0.001", 0.001}, {"16", 16.0}, {"1e-5", 1e-5}, {"2.5E3", 2500.0}, {"+4", 4.0}, {"1e308", 1e308},
    };
    for (auto &c : cases) {
        app::Config cfg = parse({"-o", "stratum+tcp://a:1", "-o", "h:2", std::string("--suggest-diff=") + c.arg});
        for (const auto &pool : cfg.pools.list) {
            ASSERT_TRUE(pool.suggest_difficulty) << c.arg;
            EXPECT_EQ(*pool.suggest_difficulty, c.value) << c.arg;
        }
    }
    EXPECT_FALSE(parse({"-o", "h:1"}).pools.list[0].suggest_difficulty);
}

// Pools of a file come after its flat keys, at the position of its -c:
// the flat keys (or options before the -c) are their defaults, options
// after the -c belong to the file's last pool.
TEST(Options, ConfigurationFilePools)
{
    char path[] = "/tmp/houndd-options-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string doc = R"({"pass": "fp", "api-token": "tok", "failover-recheck": "60", "suggest-diff": 0.5, "pools": [
        {"url": "stratum+tcp://a:1", "user": "au", "unknown": 1},
        {"userpass": "bu:bp", "url": "http://b:2", "cert": "b.pem", "proxy": "socks5h://h:1"},
        {"user": "x", "url": "http://cu:cp@c:3"}]})";
    ASSERT_EQ(write(fd, doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
    close(fd);
    app::Config cfg = parse({"-u", "du", "-c", path, "-p", "after"});
    std::vector<std::string> got;
    for (const auto &pool : cfg.pools.list)
        got.push_back(describe(pool));
    EXPECT_EQ(got, (std::vector<std::string>{
                       "stratum+tcp://a:1 user=au pass=fp pair=au:fp cert= proxy=/0 T=0 r=3 R=30 stratum",
                       "http://b:2 user=bu pass=bp pair=bu:bp cert=b.pem proxy=socks5h://h:1/7 T=0 r=3 R=30 stratum longpoll",
                       "http://c:3 user=x pass=after pair=cu:cp cert= proxy=/0 T=0 r=3 R=30 stratum longpoll",
                   }));
    EXPECT_EQ(cfg.api.token, "tok");
    EXPECT_EQ(cfg.pools.recheck, 60);
    for (const auto &pool : cfg.pools.list)
        EXPECT_EQ(pool.suggest_difficulty, 0.5);
    EXPECT_EQ(cfg.warnings, std::vector<std::string>{std::string(path) + ": unknown key 'unknown' of pool 1 ignored"});
    // A top-level pair is the file's pools' default, until a pool's own
    // user or password replaces it.
    const std::string pair_doc = R"({"userpass": "du:dp", "pools": [{"url": "http://a:1"},
        {"url": "http://b:2", "user": "bu", "pass": "bp"}]})";
    char pair_path[] = "/tmp/houndd-options-XXXXXX";
    fd = mkstemp(pair_path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, pair_doc.data(), pair_doc.size()), static_cast<ssize_t>(pair_doc.size()));
    close(fd);
    app::Config pair = parse({"-c", pair_path});
    unlink(pair_path);
    ASSERT_EQ(pair.pools.list.size(), 2u);
    EXPECT_EQ(pair.pools.list[0].userpass, "du:dp");
    EXPECT_EQ(pair.pools.list[1].userpass, "bu:bp");
    // A pool on the command line first: the file's flat keys are its own.
    app::Config after = parse({"-o", "first:1", "-c", path});
    ASSERT_EQ(after.pools.list.size(), 4u);
    EXPECT_EQ(after.pools.list[0].userpass, ":fp");
    EXPECT_EQ(after.pools.list[1].userpass, "au:");
    unlink(path);
}

// The death tests re-run the test binary, so threads elsewhere do not matter.
std::string exact(const std::string &text)
{
    std::string re = "^";
    for (char ch : text) {
        if (strchr(".[]{}()\\*+?^$|", ch))
            re += '\\';
        re += ch;
    }
    return re + "$";
}

TEST(OptionsDeathTest, ErrorsWriteTheirMessageAndExitWithStatusOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct {
        int key;
        std::string arg;
        std::string message;  // before the try-help line
    } cases[] = {
        {'a', "scrypt:1", "p: unknown algorithm -- 'scrypt:1'\n"},
        {'a', "scrypt:1000", "p: unknown algorithm -- 'scrypt:1000'\n"},
        {'a', "scrypt:", "p: unknown algorithm -- 'scrypt:'\n"},
        {'a', "scrypt:64k", "p: unknown algorithm -- 'scrypt:64k'\n"},
        {'a', "scrypt:-4", "p: unknown algorithm -- 'scrypt:-4'\n"},
        {'a', "scrypt:4294967298", "p: unknown algorithm -- 'scrypt:4294967298'\n"},
        {'a', "Scrypt", "p: unknown algorithm -- 'Scrypt'\n"},
        {'a', "sha256", "p: unknown algorithm -- 'sha256'\n"},
        {'o', "", "p: invalid URL -- ''\n"},
        {'o', "/var/run", "p: invalid URL -- '/var/run'\n"},
        {'o', "u:secret@", "p: invalid URL -- 'u:x@'\n"},  // never shows the password
        {'o', "ftp://h", "p: unknown protocol -- 'ftp://h'\n"},
        {'o', "u:secret@gopher://h", "p: unknown protocol -- 'u:secret@gopher://h'\n"},
        // Near-misses of a scheme say which one was meant.
        {'o', "stratum+ssl://h:1", "p: unknown protocol -- 'stratum+ssl://h:1'\np: use stratum+tcps://\n"},
        {'o', "Stratum+TLS://h:1", "p: unknown protocol -- 'Stratum+TLS://h:1'\np: use stratum+tcps://\n"},
        {'o', "stratum://h:1", "p: unknown protocol -- 'stratum://h:1'\np: use stratum+tcp://\n"},
        {'o', "startum+tcp://h:1", "p: unknown protocol -- 'startum+tcp://h:1'\np: use stratum+tcp://\n"},
        {'o', "htpp://h:1", "p: unknown protocol -- 'htpp://h:1'\np: use http://\n"},
        {'o', "htps://u:pw@h:1", "p: unknown protocol -- 'htps://u:x@h:1'\np: use https://\n"},
        // A mistyped "://" or a Stratum URL without its port.
        {'o', "stratum+tcp:/h", "p: malformed URL -- 'stratum+tcp:/h' (write stratum+tcp://HOST:PORT)\n"},
        {'o', "u:pw@stratum+tcps:h:1", "p: malformed URL -- 'u:x@stratum+tcps:h:1' (write stratum+tcps://HOST:PORT)\n"},
        {'o', "http:/h:1", "p: malformed URL -- 'http:/h:1' (write http://HOST:PORT)\n"},
        {'o', "stratum+tcp://h", "p: malformed URL -- 'stratum+tcp://h' (write stratum+tcp://HOST:PORT)\n"},
        {'o', "stratum+tcps://u:pw@h:", "p: malformed URL -- 'stratum+tcps://u:x@h:' (write stratum+tcps://HOST:PORT)\n"},
        {'o', "stratum+tcp://h:0", "p: malformed URL -- 'stratum+tcp://h:0' (write stratum+tcp://HOST:PORT)\n"},
        {'o', "stratum+tcp://h:65536", "p: malformed URL -- 'stratum+tcp://h:65536' (write stratum+tcp://HOST:PORT)\n"},
        {'o', "stratum+tcp://:3333", "p: malformed URL -- 'stratum+tcp://:3333' (write stratum+tcp://HOST:PORT)\n"},
        {'o', "stratum+tcp://[::1]", "p: malformed URL -- 'stratum+tcp://[::1]' (write stratum+tcp://HOST:PORT)\n"},
        {'x', "sock5://u:pw@h:1080", "p: unknown proxy scheme -- 'sock5://u:x@h:1080' (houndd knows http://, "
                                      "https://, socks4://, socks4a://, socks5://, socks5h://)\n"},
        {app::key_summary_interval, "-1", "p: --summary-interval must be a number from 0 to 99999 -- '-1'\n"},
        {'O', "nocolon", "p: invalid username:password pair -- 'nocolon'\n"},
        {app::key_coinbase_addr, "not-an-address", "p: invalid address -- 'not-an-address'\n"},
        {app::key_coinbase_sig, std::string(101, 'x'), "p: coinbase signature too long\n"},
        {'t', "0", "p: -t (--threads) must be a number from 1 to 9999 -- '0'\n"},
        {'t', "10000", "p: -t (--threads) must be a number from 1 to 9999 -- '10000'\n"},
        {'t', "abc", "p: -t (--threads) must be a number from 1 to 9999 -- 'abc'\n"},
        {'t', "99999999999", "p: -t (--threads) must be a number from 1 to 9999 -- '99999999999'\n"},  // saturates, never wraps into range
        {'t', "4294967297", "p: -t (--threads) must be a number from 1 to 9999 -- '4294967297'\n"},
        {'r', "-2", "p: -r (--retries) must be a number from -1 to 9999 -- '-2'\n"},
        {'r', "10000", "p: -r (--retries) must be a number from -1 to 9999 -- '10000'\n"},
        {'r', "-4294967295", "p: -r (--retries) must be a number from -1 to 9999 -- '-4294967295'\n"},
        {'R', "0", "p: -R (--retry-pause) must be a number from 1 to 9999 -- '0'\n"},
        {'s', "0", "p: -s (--scantime) must be a number from 1 to 9999 -- '0'\n"},
        {'s', "10000", "p: -s (--scantime) must be a number from 1 to 9999 -- '10000'\n"},
        {'T', "0", "p: -T (--timeout) must be a number from 1 to 99999 -- '0'\n"},
        {'T', "100000", "p: -T (--timeout) must be a number from 1 to 99999 -- '100000'\n"},
        {app::key_failover_recheck, "0", "p: --failover-recheck must be a number from 1 to 99999 -- '0'\n"},
        {app::key_failover_recheck, "100000", "p: --failover-recheck must be a number from 1 to 99999 -- '100000'\n"},
        {app::key_api_bind, "", "p: invalid API address -- ''\n"},
        {app::key_api_bind, "65536", "p: invalid API address -- '65536'\n"},
        {app::key_api_bind, "123456", "p: invalid API address -- '123456'\n"},
        {app::key_api_bind, "http", "p: invalid API address -- 'http'\n"},
        {app::key_api_bind, ":80", "p: invalid API address -- ':80'\n"},
        {app::key_api_bind, "h:", "p: invalid API address -- 'h:'\n"},
        {app::key_api_bind, "h:+80", "p: invalid API address -- 'h:+80'\n"},
        {app::key_api_bind, "h:-1", "p: invalid API address -- 'h:-1'\n"},
        {app::key_api_bind, "::1:80", "p: invalid API address -- '::1:80'\n"},
        {app::key_api_bind, "[::1]", "p: invalid API address -- '[::1]'\n"},
        {app::key_api_bind, "[::1]80", "p: invalid API address -- '[::1]80'\n"},
        {app::key_api_bind, "[]:80", "p: invalid API address -- '[]:80'\n"},
        {app::key_api_bind, "[::1]:80:81", "p: invalid API address -- '[::1]:80:81'\n"},
        {app::key_suggest_diff, "", "p: invalid difficulty -- ''\n"},
        {app::key_suggest_diff, "0", "p: invalid difficulty -- '0'\n"},
        {app::key_suggest_diff, "-1", "p: invalid difficulty -- '-1'\n"},
        {app::key_suggest_diff, "1k", "p: invalid difficulty -- '1k'\n"},
        {app::key_suggest_diff, " 1", "p: invalid difficulty -- ' 1'\n"},
        {app::key_suggest_diff, "nan", "p: invalid difficulty -- 'nan'\n"},
        {app::key_suggest_diff, "inf", "p: invalid difficulty -- 'inf'\n"},
        {app::key_suggest_diff, "1e309", "p: invalid difficulty -- '1e309'\n"},
        {app::key_suggest_diff, "1e-400", "p: invalid difficulty -- '1e-400'\n"},
        // A token no request could carry; the message never shows it.
        {app::key_api_token, "", "p: invalid API token: empty\n"},
        {app::key_api_token, " secret", "p: invalid API token: white space at its start or end\n"},
        {app::key_api_token, "secret ", "p: invalid API token: white space at its start or end\n"},
        {app::key_api_token, "sec\tret", "p: invalid API token: a control character\n"},
        {app::key_api_token, "secret\r\n", "p: invalid API token: a control character\n"},
        {app::key_api_token, "sec\x7fret", "p: invalid API token: a control character\n"},
        {'?', "", ""},
        {9999, "", ""},
    };
    for (auto &c : cases) {
        Arg arg(c.arg);
        app::OptionParser p("p");
        EXPECT_EXIT(p.apply(c.key, arg.c_str()), ::testing::ExitedWithCode(1), exact(c.message + try_help))
            << "key " << c.key << " arg '" << c.arg << "'";
    }
}

// What the command line checks after its options.
TEST(OptionsDeathTest, CommandLineErrors)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(parse({"--benchmark", "stray"}), ::testing::ExitedWithCode(1),
                exact(std::string("houndd: unsupported non-option argument -- 'stray'\n") + try_help));
    EXPECT_EXIT(parse({"-t", "2"}), ::testing::ExitedWithCode(1),
                exact(std::string("houndd: no URL supplied\n") + try_help));
    // Each pool's CA file, and an HTTP pool left with nothing to ask for.
    EXPECT_EXIT(parse({"-o", "h:1", "-o", "h:2", "--cert", "missing.pem"}), ::testing::ExitedWithCode(1),
                exact("houndd: --cert file 'missing.pem' cannot be opened: No such file or directory\n"));
    EXPECT_EXIT(parse({"-o", "h:1", "--cert", "/"}), ::testing::ExitedWithCode(1),
                exact("houndd: --cert file '/' cannot be read: Is a directory\n"));
    EXPECT_EXIT(parse({"-o", "h:1", "--cert", OREHOUND_SOURCE_DIR "/tests/integration/lib/tls/server.key"}),
                ::testing::ExitedWithCode(1),
                exact("houndd: --cert file '" OREHOUND_SOURCE_DIR "/tests/integration/lib/tls/server.key' holds no PEM "
                      "certificate (no \"-----BEGIN CERTIFICATE-----\" line)\n"));
    EXPECT_EXIT(parse({"-o", "stratum+tcp://h:1", "-o", "u:p@h:2", "--no-getwork", "--no-gbt"}),
                ::testing::ExitedWithCode(1),
                exact(std::string("houndd: --no-gbt and --no-getwork leave nothing to ask of http://h:2\n") + try_help));
    EXPECT_EXIT(parse({"--bogus"}), ::testing::ExitedWithCode(1),
                "^houndd: [^\n]*bogus[^\n]*\n" + exact(try_help).substr(1));
    EXPECT_EXIT(parse({"-h", "-t", "0"}), ::testing::ExitedWithCode(0), "^$");
    EXPECT_EXIT(parse({"-V"}), ::testing::ExitedWithCode(0), "^$");
}

// The file's own errors carry no try-help line; its options' errors do.
TEST(OptionsDeathTest, ConfigurationFileErrors)
{
    // The child must be a fork that sees the parent's files (a re-run would
    // make a directory of its own); this binary has no other threads.
    GTEST_FLAG_SET(death_test_style, "fast");
    char dir[] = "/tmp/houndd-options-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    struct {
        const char *content;
        std::string message;  // FILE stands for the file's path
    } cases[] = {
        {R"({"threads": 4.5})", "p: invalid argument for option 'threads'\n"},
        {R"({"user": 4})", "p: invalid argument for option 'user'\n"},
        {R"({"quiet": "false"})", "p: invalid argument for option 'quiet'\n"},
        {R"({"threads": 0})", "p: -t (--threads) must be a number from 1 to 9999 -- '0'\n" + std::string(try_help)},
        {R"({"suggest-diff": 0})", "p: invalid difficulty -- '0'\n" + std::string(try_help)},
        {R"({"suggest-diff": [1]})", "p: invalid argument for option 'suggest-diff'\n"},
        {R"({"debug": "yes"})", "p: invalid argument for option 'debug'\n"},
        {R"({"url": null})", "p: invalid argument for option 'url'\n"},
        {R"({"config": "other.json"})", "p: FILE: option 'config' not allowed here\n"},
        {R"(["threads", "2"])", "p: FILE: top level is not a JSON object\n"},
        {R"({"threads": "0"})", "p: -t (--threads) must be a number from 1 to 9999 -- '0'\n" + std::string(try_help)},
        {R"({"pools": {"url": "h:1"}})", "p: FILE: 'pools' is not a JSON array\n"},
        {R"({"pools": [{"url": "h:1"}, "h:2"]})", "p: FILE: pool 2 is not a JSON object\n"},
        {R"({"pools": [{"user": "u", "pass": 5}]})", "p: FILE: pool 1 has no 'url'\n"},
        {R"({"pools": [{"url": "h:1", "pass": 5}]})", "p: FILE: invalid argument for 'pass' of pool 1\n"},
        {R"({"pools": [{"url": null}]})", "p: FILE: invalid argument for 'url' of pool 1\n"},
        {R"({"pools": [{"url": "ftp://h"}]})", std::string("p: unknown protocol -- 'ftp://h'\n") + try_help},
        // The table's order decides, not the file's: algo comes before url.
        {R"({"url": "ftp://x", "algo": "nope"})", std::string("p: unknown algorithm -- 'nope'\n") + try_help},
    };
    int i = 0;
    for (auto &c : cases) {
        std::string path = d + "/" + std::to_string(i++) + ".json";
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(c.content, f);
        fclose(f);
        std::string want = c.message;
        if (size_t at = want.find("FILE"); at != std::string::npos)
            want.replace(at, 4, path);
        app::OptionParser p("p");
        EXPECT_EXIT(p.load_config_file(path.c_str()), ::testing::ExitedWithCode(1), exact(want)) << c.content;
        unlink(path.c_str());
    }
    // Syntax errors name the file and line; a missing file has no line.
    std::string bad = d + "/syntax.json";
    FILE *f = fopen(bad.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("{\n  \"threads\": \"2\",\n  oops\n}\n", f);
    fclose(f);
    app::OptionParser p("p");
    EXPECT_EXIT(p.load_config_file(bad.c_str()), ::testing::ExitedWithCode(1),
                prefix("p: " + bad + ":3: ") + "[^\n]+\n$");
    std::string missing = d + "/missing.json";
    EXPECT_EXIT(p.load_config_file(missing.c_str()), ::testing::ExitedWithCode(1),
                "^p: [^\n]*missing\\.json[^\n]*\n$");
    unlink(bad.c_str());
    rmdir(dir);
}

}  // namespace
