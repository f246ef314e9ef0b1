// parse_arg: URL rules and password masking, -O/-p/-u, proxy types,
// numbers and algorithms in-process; every error exit as a death test
// with its exact standard-error text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "app/options.h"
#include "support.h"
#include "util/log.h"

namespace {

const char try_help[] = "Try `houndd --help' for more information.\n";

void set_string(char **slot, const char *value)
{
    free(*slot);
    *slot = value ? strdup(value) : nullptr;
}

// Restores the settings these tests touch to their start-up values.
struct OptionsTest : ::testing::Test {
    void SetUp() override
    {
        set_string(&rpc_url, nullptr);
        set_string(&rpc_user, "");
        set_string(&rpc_pass, "");
        set_string(&rpc_userpass, nullptr);
        set_string(&opt_proxy, nullptr);
        opt_proxy_type = CURLPROXY_HTTP;
        opt_benchmark = false;
        have_stratum = false;
        want_longpoll = true;
        want_stratum = true;
        opt_algo = ALGO_SCRYPT;
        opt_scrypt_n = 1024;
        memset(coinbase_sig, 0, sizeof coinbase_sig);
    }
};

// An argument in a writable buffer, as in argv, so masking can be seen.
struct Arg {
    std::vector<char> buf;
    explicit Arg(const std::string &s) : buf(s.begin(), s.end()) { buf.push_back('\0'); }
    char *c_str() { return buf.data(); }
    // The buffer's full contents: the text and what its old tail became.
    std::string raw() const { return std::string(buf.begin(), buf.end()); }
};

std::string str(const char *s)
{
    return s ? s : "(null)";
}

TEST_F(OptionsTest, UrlRulesCredentialsAndInPlaceMasking)
{
    struct {
        const char *arg;
        const char *url, *user, *pass, *userpass;
        bool stratum;
        std::string masked;  // whole buffer afterwards, zero bytes included
    } cases[] = {
        {"127.0.0.1:8332", "http://127.0.0.1:8332", "", "", "(null)", false,
         std::string("127.0.0.1:8332\0", 15)},
        {"HTTPS://Node:443/path", "HTTPS://Node:443/path", "", "", "(null)", false,
         std::string("HTTPS://Node:443/path\0", 22)},
        {"stratum+tcp://u:p@pool:3333", "stratum+tcp://pool:3333", "u", "p", "u:p", true,
         std::string("stratum+tcp://u:x@pool:3333\0", 28)},
        {"Stratum+TCPS://u:secret@pool:3334", "Stratum+TCPS://pool:3334", "u", "secret", "u:secret", true,
         std::string("Stratum+TCPS://u:x@pool:3334\0\0\0\0\0\0", 34)},
        {"user:pw@host:9", "http://host:9", "user", "pw", "user:pw", false,
         std::string("user:x@host:9\0\0", 15)},
        {"http://u:@h:1", "http://h:1", "u", "", "u:", false, std::string("http://u:@h:1\0", 14)},
        {"http://onlyuser@h:1", "http://h:1", "onlyuser", "", "(null)", false,
         std::string("http://onlyuser@h:1\0", 20)},
        // The last "@" ends the credentials; the first ":" splits them.
        {"http://a:b:c@d@h:1", "http://h:1", "a", "b:c@d", "a:b:c@d", false,
         std::string("http://a:x@h:1\0\0\0\0\0", 19)},
    };
    for (auto &c : cases) {
        SetUp();
        Arg arg(c.arg);
        parse_arg('o', arg.c_str(), "houndd");
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(str(rpc_url), c.url);
        EXPECT_EQ(str(rpc_user), c.user);
        EXPECT_EQ(str(rpc_pass), c.pass);
        EXPECT_EQ(str(rpc_userpass), c.userpass);
        EXPECT_EQ(have_stratum.load(), c.stratum);
        EXPECT_EQ(arg.raw(), c.masked);
    }
}

TEST_F(OptionsTest, UserOnlyUrlKeepsEarlierPassword)
{
    Arg pass("old");
    parse_arg('p', pass.c_str(), "houndd");
    Arg url("http://newuser@h:1");
    parse_arg('o', url.c_str(), "houndd");
    EXPECT_EQ(str(rpc_user), "newuser");
    EXPECT_EQ(str(rpc_pass), "old");
    EXPECT_EQ(rpc_userpass, nullptr);
}

TEST_F(OptionsTest, BenchmarkModeNeverUsesStratum)
{
    Arg url("stratum+tcp://u:p@pool:3333");
    char empty[1] = "";
    parse_arg(1005, empty, "houndd");
    parse_arg('o', url.c_str(), "houndd");
    EXPECT_FALSE(have_stratum.load());
    EXPECT_FALSE(want_stratum);
    EXPECT_FALSE(want_longpoll);

    SetUp();
    Arg url2("stratum+tcp://pool:3333");
    parse_arg('o', url2.c_str(), "houndd");
    EXPECT_TRUE(have_stratum.load());
    parse_arg(1005, empty, "houndd");
    EXPECT_FALSE(have_stratum.load());
}

TEST_F(OptionsTest, UserpassAndPasswordAreMasked)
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
        {'p', "secret", "", "secret", "(null)", std::string("x\0\0\0\0\0\0", 7)},
        {'p', "", "", "", "(null)", std::string("\0", 1)},
        {'u', "name", "name", "", "(null)", std::string("name\0", 5)},
    };
    for (auto &c : cases) {
        SetUp();
        Arg arg(c.arg);
        parse_arg(c.key, arg.c_str(), "houndd");
        SCOPED_TRACE(std::string(1, static_cast<char>(c.key)) + " " + c.arg);
        EXPECT_EQ(str(rpc_user), c.user);
        EXPECT_EQ(str(rpc_pass), c.pass);
        EXPECT_EQ(str(rpc_userpass), c.userpass);
        EXPECT_EQ(arg.raw(), c.masked);
    }
}

TEST_F(OptionsTest, LaterUserDoesNotChangeThePair)
{
    Arg pair("a:b"), user("c");
    parse_arg('O', pair.c_str(), "houndd");
    parse_arg('u', user.c_str(), "houndd");
    EXPECT_EQ(str(rpc_userpass), "a:b");
    EXPECT_EQ(str(rpc_user), "c");
    EXPECT_EQ(str(rpc_pass), "b");
}

TEST_F(OptionsTest, ProxyTypeFollowsPrefix)
{
    struct {
        const char *arg;
        long type;
    } cases[] = {
        {"socks4://h:1080", CURLPROXY_SOCKS4},
        {"SOCKS5://h:1080", CURLPROXY_SOCKS5},
        {"socks4a://h:1080", CURLPROXY_SOCKS4A},
        {"Socks5h://h:1080", CURLPROXY_SOCKS5_HOSTNAME},
        {"http://h:3128", CURLPROXY_HTTP},
        {"h:3128", CURLPROXY_HTTP},
        {"socks5:/h", CURLPROXY_HTTP},
    };
    EXPECT_EQ(CURLPROXY_SOCKS4, 4);
    EXPECT_EQ(CURLPROXY_SOCKS5_HOSTNAME, 7);
    for (auto &c : cases) {
        Arg arg(c.arg);
        parse_arg('x', arg.c_str(), "houndd");
        EXPECT_EQ(opt_proxy_type, c.type) << c.arg;
        EXPECT_EQ(str(opt_proxy), c.arg);
    }
}

TEST_F(OptionsTest, NumbersAreReadLeniently)
{
    struct {
        int key;
        const char *arg;
        int *setting;
        int value;
    } cases[] = {
        {'t', " +12abc", &opt_n_threads, 12},
        {'t', "9999", &opt_n_threads, 9999},
        {'r', "-1", &opt_retries, -1},
        {'r', "0", &opt_retries, 0},
        {'r', "none", &opt_retries, 0},  // no digits reads as 0, valid for -r
        {'r', "\t7 retries", &opt_retries, 7},
        {'R', "1", &opt_fail_pause, 1},
        {'s', "9999", &opt_scantime, 9999},
        {'T', "99999", &opt_timeout, 99999},
        {'T', "1.9", &opt_timeout, 1},
    };
    for (auto &c : cases) {
        Arg arg(c.arg);
        parse_arg(c.key, arg.c_str(), "houndd");
        EXPECT_EQ(*c.setting, c.value) << static_cast<char>(c.key) << " '" << c.arg << "'";
    }
}

TEST_F(OptionsTest, AlgorithmNames)
{
    struct {
        const char *arg;
        int algo, n;
    } cases[] = {
        {"scrypt:2048", ALGO_SCRYPT, 2048},
        {"scrypt", ALGO_SCRYPT, 2048},  // keeps the N chosen before
        {"scrypt:2", ALGO_SCRYPT, 2},
        {"scrypt: +8", ALGO_SCRYPT, 8},
        {"sha256d", ALGO_SHA256D, 8},
        {"scrypt:1073741824", ALGO_SCRYPT, 1073741824},
    };
    for (auto &c : cases) {
        Arg arg(c.arg);
        parse_arg('a', arg.c_str(), "houndd");
        EXPECT_EQ(opt_algo, c.algo) << c.arg;
        EXPECT_EQ(opt_scrypt_n, c.n) << c.arg;
    }
}

TEST_F(OptionsTest, CoinbaseSignatureOfHundredCharacters)
{
    std::string sig(100, 's');
    Arg arg(sig);
    parse_arg(1015, arg.c_str(), "houndd");
    EXPECT_EQ(std::string(coinbase_sig), sig);
}

TEST_F(OptionsTest, CurlInitFlagsAskForTlsOnlyForTlsUrls)
{
    struct {
        const char *url;
        bool benchmark;
        long flags;
    } cases[] = {
        {nullptr, true, 2},
        {"https://h:443", true, 2},
        {"HTTPS://h:443", false, 3},
        {"stratum+tcps://h:1", false, 3},
        {"stratum+tcp://h:1", false, 2},
        {"http://h:1", false, 2},
    };
    EXPECT_EQ(CURL_GLOBAL_ALL, 3);
    for (auto &c : cases) {
        set_string(&rpc_url, c.url);
        opt_benchmark = c.benchmark;
        EXPECT_EQ(curl_init_flags(), c.flags) << str(c.url) << " benchmark " << c.benchmark;
    }
}

TEST_F(OptionsTest, CoinbaseAddressBecomesItsOutputScript)
{
    struct {
        const char *addr;
        const char *script_hex;
    } cases[] = {
        {"1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa", "76a91462e907b15cbf27d5425399ebf6f0fb50ebb88f1888ac"},
        {"BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4", "0014751e76e8199196d454941c45d1b3a323f1433bd6"},
    };
    for (auto &c : cases) {
        Arg arg(c.addr);
        parse_arg(1013, arg.c_str(), "houndd");
        ASSERT_GT(pk_script_size, 0) << c.addr;
        EXPECT_EQ(to_hex(pk_script, static_cast<size_t>(pk_script_size)), c.script_hex) << c.addr;
    }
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
        {1013, "not-an-address", "p: invalid address -- 'not-an-address'\n"},
        {1015, std::string(101, 'x'), "p: coinbase signature too long\n"},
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
        EXPECT_EXIT(parse_arg(c.key, arg.c_str(), "p"), ::testing::ExitedWithCode(1),
                    exact(c.message + try_help))
            << "key " << c.key << " arg '" << c.arg << "'";
    }
}

}  // namespace
