// Hex and byte helpers: the hex texts both ways with their error
// messages, in-place byte reversal and the microsecond time difference.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "rpc_test_support.h"
#include "support.h"
#include "util/hex.h"

namespace {

// Lines written by applog, without their time stamps.
std::vector<std::string> messages(const std::string &log)
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < log.size()) {
        size_t nl = log.find('\n', pos);
        std::string line = log.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        size_t stamp_end = line.find("] ");
        out.push_back(stamp_end == std::string::npos ? line : line.substr(stamp_end + 2));
        if (nl == std::string::npos)
            break;
        pos = nl + 1;
    }
    return out;
}

TEST(Bin2hex, EveryByteAsTwoLowercaseDigits)
{
    // All 256 byte values against printf's "%02x", and the edge lengths.
    std::vector<unsigned char> all(256);
    std::string expected;
    for (int i = 0; i < 256; i++) {
        all[i] = static_cast<unsigned char>(i);
        char two[3];
        snprintf(two, sizeof two, "%02x", i);
        expected += two;
    }
    struct {
        std::vector<unsigned char> bytes;
        std::string hex;
    } cases[] = {
        {{}, ""},
        {{0x00, 0xAB, 0x10}, "00ab10"},
        {{0xFF}, "ff"},
        {all, expected},
    };
    for (const auto &c : cases) {
        // The buffer holds exactly 2n + 1 bytes, followed by a guard byte
        // that must not be touched.
        std::vector<char> out(2 * c.bytes.size() + 2, '#');
        bin2hex(out.data(), c.bytes.data(), c.bytes.size());
        EXPECT_EQ(std::string(out.data()), c.hex);
        EXPECT_EQ(out[2 * c.bytes.size()], '\0');
        EXPECT_EQ(out.back(), '#') << c.hex;

        char *heap = abin2hex(c.bytes.data(), c.bytes.size());
        ASSERT_NE(heap, nullptr);
        EXPECT_EQ(std::string(heap), c.hex);
        free(heap);
    }
}

TEST(Hex2bin, DecodesIntoAZeroedBufferOrFailsWithItsMessage)
{
    const char *const untouched = "untouched";
    struct {
        const char *text;  // null: no text at all
        size_t len;        // buffer length given to hex2bin
        bool ok;
        std::string bytes;  // buffer afterwards, as hex; "untouched" = as before
        const char *message;  // the one line logged, or null for none
    } cases[] = {
        {"0aFf", 4, true, "0aff0000", nullptr},
        {"", 3, true, "000000", nullptr},
        {"0123456789ABCDEFabcdef", 11, true, "0123456789abcdefabcdef", nullptr},
        {"deadbeef", 4, true, "deadbeef", nullptr},  // exactly fills the buffer
        {nullptr, 4, false, untouched, nullptr},
        {"abc", 4, false, untouched, "hex2bin str truncated"},
        {"0", 4, false, untouched, "hex2bin str truncated"},
        {"0011223344", 4, false, untouched, "hex2bin buffer too small"},
        {"00", 0, false, untouched, "hex2bin buffer too small"},
        // Odd length is found before the size.
        {"001122334", 4, false, untouched, "hex2bin str truncated"},
        {"0g", 4, false, "00000000", "hex2bin invalid hex"},
        // What was decoded before the bad digit stays, the rest is zero.
        {"12g4", 4, false, "12000000", "hex2bin invalid hex"},
        {"1234 6", 4, false, "12340000", "hex2bin invalid hex"},
        {"12-3", 4, false, "12000000", "hex2bin invalid hex"},
        {"0x12", 4, false, "00000000", "hex2bin invalid hex"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        std::vector<unsigned char> buf(c.len + 1, 0x5A);  // one guard byte past the end
        bool ok;
        std::string log;
        {
            stderr_capture cap;
            ok = hex2bin(buf.data(), c.text, c.len);
            log = cap.text();
        }
        EXPECT_EQ(ok, c.ok);
        std::string want = c.bytes;
        if (want == untouched) {
            want.clear();
            for (size_t i = 0; i < c.len; i++)
                want += "5a";
        }
        EXPECT_EQ(to_hex(buf.data(), c.len), want);
        EXPECT_EQ(buf[c.len], 0x5A) << "wrote past the buffer";

        std::vector<std::string> lines = messages(log);
        if (c.message) {
            ASSERT_EQ(lines.size(), 1u) << log;
            EXPECT_EQ(lines[0], c.message);
        } else {
            EXPECT_TRUE(lines.empty()) << log;
        }
    }
}

// The strict form refuses a text shorter than the field before touching
// it, and otherwise behaves as hex2bin.
TEST(Hex2bin, ExactFormWantsTheWholeField)
{
    struct {
        const char *text;
        bool ok;
        const char *bytes;    // the 4-byte buffer afterwards, as hex
        const char *message;  // the one line logged, or null for none
    } cases[] = {
        {"deadbeef", true, "deadbeef", nullptr},
        {"DEADBEEF", true, "deadbeef", nullptr},
        {"dead", false, "5a5a5a5a", "hex2bin str too short"},
        {"", false, "5a5a5a5a", "hex2bin str too short"},
        {"0z", false, "5a5a5a5a", "hex2bin str too short"},
        {"deadbee", false, "5a5a5a5a", "hex2bin str truncated"},
        {"deadbeef00", false, "5a5a5a5a", "hex2bin buffer too small"},
        {"deadbeeg", false, "deadbee0", "hex2bin invalid hex"},
        {nullptr, false, "5a5a5a5a", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        unsigned char buf[5];
        memset(buf, 0x5A, sizeof buf);
        bool ok;
        std::string log;
        {
            stderr_capture cap;
            ok = hex2bin_exact(buf, c.text, 4);
            log = cap.text();
        }
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(to_hex(buf, 4), c.bytes);
        EXPECT_EQ(buf[4], 0x5A) << "wrote past the buffer";
        std::vector<std::string> lines = messages(log);
        if (c.message) {
            ASSERT_EQ(lines.size(), 1u) << log;
            EXPECT_EQ(lines[0], c.message);
        } else {
            EXPECT_TRUE(lines.empty()) << log;
        }
    }
}

TEST(Hex2bin, RoundTripsRandomBytes)
{
    auto &rng = test_rng();
    for (int round = 0; round < 200; round++) {
        size_t n = rng() % 100;
        std::vector<unsigned char> bytes(n);
        for (auto &b : bytes)
            b = static_cast<unsigned char>(rng());
        char *hex = abin2hex(bytes.data(), n);
        ASSERT_NE(hex, nullptr);
        // Upper-case digits decode to the same bytes.
        std::string upper(hex);
        for (auto &ch : upper)
            ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        for (const char *text : {static_cast<const char *>(hex), upper.c_str()}) {
            std::vector<unsigned char> back(n + 3, 0xEE);
            ASSERT_TRUE(hex2bin(back.data(), text, n + 3));
            EXPECT_EQ(std::vector<unsigned char>(back.begin(), back.begin() + static_cast<long>(n)), bytes);
            EXPECT_EQ(to_hex(back.data() + n, 3), "000000");
        }
        free(hex);
    }
}

TEST(Memrev, ReversesInPlace)
{
    struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"01", "01"},
        {"0102", "0201"},
        {"010203", "030201"},
        {"01020304", "04030201"},
        {"0102030405", "0504030201"},
    };
    for (const auto &c : cases) {
        std::vector<unsigned char> b = from_hex(c.in);
        b.push_back(0x77);  // guard byte, outside the reversed length
        memrev(b.data(), b.size() - 1);
        EXPECT_EQ(to_hex(b.data(), b.size() - 1), c.out);
        EXPECT_EQ(b.back(), 0x77);
    }
}

TEST(TimevalSubtract, DifferenceSignAndNormalisedStart)
{
    struct {
        long xs, xus, ys, yus;      // x - y
        long rs, rus;               // result
        int negative;               // return value
        long ys_after, yus_after;   // y as normalised in place
    } cases[] = {
        {5, 100, 3, 900, 1, 999200, 0, 4, -999100},
        {3, 0, 5, 0, -2, 0, 1, 5, 0},
        {7, 250, 7, 250, 0, 0, 0, 7, 250},
        {10, 0, 9, 999999, 0, 1, 0, 10, -1},
        {9, 999999, 10, 0, -1, 999999, 1, 10, 0},  // -0.000001 s
        // Start stamps that are not normalised.
        {5, 0, 1, 2500000, 1, 500000, 0, 4, -500000},
        {1, 3500000, 0, 0, 4, 500000, 0, -3, 3000000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.xs << "." << c.xus << " - " << c.ys << "." << c.yus);
        struct timeval x = {c.xs, c.xus}, y = {c.ys, c.yus}, r = {};
        int rc = timeval_subtract(&r, &x, &y);
        EXPECT_EQ(r.tv_sec, c.rs);
        EXPECT_EQ(r.tv_usec, c.rus);
        EXPECT_EQ(rc, c.negative);
        EXPECT_EQ(y.tv_sec, c.ys_after);
        EXPECT_EQ(y.tv_usec, c.yus_after);
        EXPECT_EQ(x.tv_sec, c.xs);
        EXPECT_EQ(x.tv_usec, c.xus);
    }
}

TEST(TimevalSubtract, NormalisedInputsGiveANormalisedExactDifference)
{
    auto &rng = test_rng();
    for (int i = 0; i < 10000; i++) {
        struct timeval x = {static_cast<time_t>(rng() % 2000000000), static_cast<suseconds_t>(rng() % 1000000)};
        struct timeval y = {static_cast<time_t>(rng() % 2000000000), static_cast<suseconds_t>(rng() % 1000000)};
        const long long want = (static_cast<long long>(x.tv_sec) - y.tv_sec) * 1000000 + (x.tv_usec - y.tv_usec);
        struct timeval r;
        int rc = timeval_subtract(&r, &x, &y);
        EXPECT_EQ(static_cast<long long>(r.tv_sec) * 1000000 + r.tv_usec, want);
        EXPECT_GE(r.tv_usec, 0);
        EXPECT_LT(r.tv_usec, 1000000);
        EXPECT_EQ(rc, want < 0 ? 1 : 0);
    }
}

}  // namespace
