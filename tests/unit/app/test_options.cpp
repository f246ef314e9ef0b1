// The option parser: URL rules and password masking, -O/-p/-u, proxy
// types, numbers and algorithms, payout address and text, the command line
// as a whole and the configuration file; every error exit as a death test
// with its exact standard-error text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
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
        EXPECT_EQ(cfg.source.url, c.url);
        EXPECT_EQ(cfg.source.user, c.user);
        EXPECT_EQ(cfg.source.pass, c.pass);
        EXPECT_EQ(cfg.source.userpass, c.userpass);
        EXPECT_EQ(app::stratum_url(cfg), c.stratum);
        // A Stratum URL: its thread and no long polling.
        EXPECT_EQ(cfg.source.want_longpoll, !c.stratum);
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
    EXPECT_EQ(cfg.source.user, "newuser");
    EXPECT_EQ(cfg.source.pass, "old");
    EXPECT_EQ(cfg.source.userpass, "newuser:old");  // no pair given: built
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
        EXPECT_FALSE(cfg.source.want_stratum);
        EXPECT_FALSE(cfg.source.want_longpoll);
    }
    Arg url("stratum+tcp://pool:3333");
    EXPECT_TRUE(app::stratum_url(Parsed().apply('o', url, false)));
}

TEST(Options, StratumUrlWithNoStratumKeepsItsThread)
{
    app::Config cfg = parse({"-o", "stratum+tcp://pool:3333", "--no-stratum"});
    EXPECT_TRUE(app::stratum_url(cfg));
    EXPECT_TRUE(cfg.source.want_stratum);
    EXPECT_FALSE(cfg.source.want_longpoll);
    // An HTTP URL with --no-stratum refuses the switch.
    EXPECT_FALSE(parse({"-o", "http://h:1", "--no-stratum"}).source.want_stratum);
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
        EXPECT_EQ(cfg.source.user, c.user);
        EXPECT_EQ(cfg.source.pass, c.pass);
        EXPECT_EQ(cfg.source.userpass, c.userpass);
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
    EXPECT_EQ(cfg.source.userpass, "a:b");
    EXPECT_EQ(cfg.source.user, "c");
    EXPECT_EQ(cfg.source.pass, "b");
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
        EXPECT_EQ(cfg.source.userpass, c.userpass);
        EXPECT_EQ(cfg.source.user, c.user);
        EXPECT_EQ(cfg.source.pass, c.pass);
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
        EXPECT_EQ(cfg.source.net.proxy, c.arg);
        EXPECT_EQ(arg.raw(), c.masked.empty() ? Arg(c.arg).raw() : c.masked);
    }
}

TEST(Options, NumbersAreReadLeniently)
{
    using Get = std::function<int(const app::Config &)>;
    const Get threads = [](const app::Config &c) { return c.mining.threads; };
    const Get retries = [](const app::Config &c) {
        EXPECT_EQ(c.source.retries, c.mining.retries);
        return c.mining.retries;
    };
    const Get pause = [](const app::Config &c) {
        EXPECT_EQ(c.source.fail_pause, c.mining.fail_pause);
        return c.mining.fail_pause;
    };
    const Get scantime = [](const app::Config &c) { return c.mining.scantime; };
    const Get timeout = [](const app::Config &c) {
        EXPECT_EQ(c.source.net.timeout, c.net.timeout);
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

TEST(Options, DefaultsAndThreadsFollowProcessors)
{
    app::OptionParser p("houndd");
    Arg url("h:1");
    p.apply('o', url.c_str());
    for (int processors : {0, 1, 6}) {
        app::Config cfg = p.finish(processors);
        int want = processors < 1 ? 1 : processors;
        EXPECT_EQ(cfg.mining.processors, want);
        EXPECT_EQ(cfg.mining.threads, want);
    }
    app::Config cfg = parse({"-o", "h:1"});
    EXPECT_EQ(cfg.mining.threads, app::configured_processors());
    EXPECT_EQ(cfg.mining.algo, hash::Algo::scrypt);
    EXPECT_EQ(cfg.mining.scrypt_n, 1024);
    EXPECT_EQ(cfg.mining.retries, -1);
    EXPECT_EQ(cfg.mining.fail_pause, 30);
    EXPECT_EQ(cfg.mining.scantime, 5);
    EXPECT_EQ(cfg.net.timeout, 0);
    EXPECT_TRUE(cfg.net.redirect && cfg.source.want_longpoll && cfg.source.want_stratum &&
                cfg.source.allow_getwork && cfg.source.want_gbt);
    EXPECT_FALSE(cfg.background || cfg.benchmark || cfg.mining.quiet || cfg.log.debug ||
                 cfg.log.protocol || cfg.log.syslog);
    EXPECT_TRUE(cfg.source.payout.script.empty());
}

TEST(Options, FlagsReachTheirParts)
{
    app::Config cfg = parse({"-B", "-S", "-D", "-P", "-q", "--no-redirect", "--no-longpoll",
                             "--no-getwork", "--no-gbt", "--cert", "ca.pem", "-o", "h:1"});
    EXPECT_TRUE(cfg.background && cfg.log.syslog && cfg.log.debug && cfg.log.protocol &&
                cfg.mining.quiet);
    EXPECT_FALSE(cfg.net.redirect || cfg.source.net.redirect);
    EXPECT_FALSE(cfg.source.want_longpoll || cfg.source.allow_getwork || cfg.source.want_gbt);
    EXPECT_EQ(cfg.net.cert, "ca.pem");
    EXPECT_EQ(cfg.source.net.cert, "ca.pem");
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
        EXPECT_EQ(cfg.source.algo, c.algo) << c.arg;
        EXPECT_EQ(cfg.mining.scrypt_n, c.n) << c.arg;
    }
}

TEST(Options, CoinbaseSignatureOfHundredCharacters)
{
    std::string sig(100, 's');
    Arg arg(sig);
    EXPECT_EQ(Parsed().apply(app::key_coinbase_sig, arg).source.payout.signature, sig);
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
        cfg.source.url = c.url;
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
        const auto &script = cfg.source.payout.script;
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
    const std::string doc = R"({"userpass": "fu:fp", "url": "stratum+tcp://file:1", "threads": "2",
                                "algo": "sha256d", "quiet": true, "no-such-key": 17})";
    ASSERT_EQ(write(fd, doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
    close(fd);
    app::Config cfg = parse({"-t", "5", "-O", "cu:cp", "-c", path, "-a", "scrypt:4"});
    EXPECT_EQ(cfg.mining.threads, 2);
    EXPECT_EQ(cfg.mining.algo, hash::Algo::scrypt);
    EXPECT_EQ(cfg.mining.scrypt_n, 4);
    EXPECT_TRUE(cfg.mining.quiet);
    EXPECT_EQ(cfg.source.url, "stratum+tcp://file:1");
    EXPECT_EQ(cfg.source.userpass, "fu:fp");
    EXPECT_EQ(parse({"-c", path, "-t", "5"}).mining.threads, 5);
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
        {'O', "nocolon", "p: invalid username:password pair -- 'nocolon'\n"},
        {app::key_coinbase_addr, "not-an-address", "p: invalid address -- 'not-an-address'\n"},
        {app::key_coinbase_sig, std::string(101, 'x'), "p: coinbase signature too long\n"},
        {'t', "0", ""},
        {'t', "10000", ""},
        {'t', "abc", ""},
        {'t', "99999999999", ""},  // saturates, never wraps into range
        {'t', "4294967297", ""},
        {'r', "-2", ""},
        {'r', "10000", ""},
        {'r', "-4294967295", ""},
        {'R', "0", ""},
        {'s', "0", ""},
        {'s', "10000", ""},
        {'T', "0", ""},
        {'T', "100000", ""},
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
        {R"({"threads": 4})", "p: invalid argument for option 'threads'\n"},
        {R"({"quiet": false})", "p: invalid argument for option 'quiet'\n"},
        {R"({"debug": "yes"})", "p: invalid argument for option 'debug'\n"},
        {R"({"url": null})", "p: invalid argument for option 'url'\n"},
        {R"({"config": "other.json"})", "p: FILE: option 'config' not allowed here\n"},
        {R"(["threads", "2"])", "p: FILE: top level is not a JSON object\n"},
        {R"({"threads": "0"})", try_help},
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
