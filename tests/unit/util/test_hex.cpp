// Hex and byte helpers: the hex texts both ways with their error
// messages, in-place byte reversal and the word byte orders.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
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
        // A last line without a newline is kept too, while text that ends in a newline adds no
        // empty line, since pos then equals log.size().
        size_t nl = log.find('\n', pos);
        std::string line = log.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        // The first "] " ends the stamp, so a later one inside the message is left alone. A line
        // without it is returned whole.
        size_t stamp_end = line.find("] ");
        out.push_back(stamp_end == std::string::npos ? line : line.substr(stamp_end + 2));
        if (nl == std::string::npos)
            break;
        pos = nl + 1;
    }
    return out;
}

TEST(Hex, EveryByteAsTwoLowercaseDigits)
{
    // All 256 byte values against printf's "%02x", and the edge lengths.
    std::vector<unsigned char> all(256);
    std::string expected;
    for (int i = 0; i < 256; i++) {
        all[i] = static_cast<unsigned char>(i);
        // Two digits and the terminating NUL.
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
        EXPECT_EQ(util::hex(c.bytes), c.hex);
        // A part of a buffer: only its own bytes.
        std::vector<unsigned char> wider = c.bytes;
        // The vector is one byte longer than the span passed next, so reading past the span would
        // show as a trailing "77".
        wider.push_back(0x77);
        EXPECT_EQ(util::hex(std::span(wider).first(c.bytes.size())), c.hex);
    }
}

// Three outcomes are told apart. Success fills the rest with zeros: "0aFf" gives two bytes and two
// zeros. An odd or too long text is refused before the first write, so the old contents stay. A
// bad digit is met only while decoding, when the buffer has already been changed.
TEST(HexDecode, DecodesIntoAZeroedBufferOrFailsWithItsMessage)
{
    const char *const untouched = "untouched";
    struct {
        const char *text;
        size_t len;        // size of the field given to hex_decode
        bool ok;
        std::string bytes;  // buffer afterwards, as hex; "untouched" = as before
        const char *message;  // the one line logged, or null for none
    } cases[] = {
        {"0aFf", 4, true, "0aff0000", nullptr},
        {"", 3, true, "000000", nullptr},
        {"0123456789ABCDEFabcdef", 11, true, "0123456789abcdefabcdef", nullptr},
        {"deadbeef", 4, true, "deadbeef", nullptr},  // exactly fills the buffer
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
        SCOPED_TRACE(c.text);
        // The 0x5A fill differs from zero, so a zeroed buffer and one left alone cannot be
        // confused. The extra byte also keeps the vector non-empty for the case with len 0.
        std::vector<unsigned char> buf(c.len + 1, 0x5A);  // one guard byte past the end
        bool ok;
        std::string log;
        {
            // The capture lives only in this block, so its text is copied to log, which outlives
            // it for the checks below.
            stderr_capture cap;
            ok = util::hex_decode(c.text, std::span(buf).first(c.len));
            log = cap.text();
        }
        EXPECT_EQ(ok, c.ok);
        std::string want = c.bytes;
        // The mark stands for the fill pattern at the field's length: len 4 becomes "5a5a5a5a",
        // len 0 an empty string.
        if (want == untouched) {
            want.clear();
            for (size_t i = 0; i < c.len; i++)
                want += "5a";
        }
        EXPECT_EQ(to_hex(buf.data(), c.len), want);
        EXPECT_EQ(buf[c.len], 0x5A) << "wrote past the buffer";

        std::vector<std::string> lines = messages(log);
        if (c.message) {
            // ASSERT, not EXPECT: lines[0] must not be read when nothing was logged.
            ASSERT_EQ(lines.size(), 1u) << log;
            EXPECT_EQ(lines[0], c.message);
        } else {
            EXPECT_TRUE(lines.empty()) << log;
        }
    }
}

// The strict form refuses a text shorter than the field before touching
// it, and otherwise behaves as hex_decode.
TEST(HexDecode, ExactFormWantsTheWholeField)
{
    // The cases also pin the order of the checks. "deadbee" has seven digits and is reported as
    // odd, not as too short; "0z" is reported as too short before its bad digit is looked at. In
    // "deadbeeg" the last byte keeps its good first digit and becomes e0.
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
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Four bytes for the field and a guard byte that must still be 0x5A afterwards.
        unsigned char buf[5];
        memset(buf, 0x5A, sizeof buf);
        bool ok;
        std::string log;
        {
            stderr_capture cap;
            ok = util::hex_decode_exact(c.text, std::span(buf).first(4));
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

// Encodes random bytes, then decodes the text in both letter cases with hex_decode and hex_bytes
// and checks it with is_hex_text, so the helpers have to agree with each other.
TEST(HexDecode, RoundTripsRandomBytes)
{
    auto &rng = test_rng();
    for (int round = 0; round < 200; round++) {
        // Lengths run from 0 to 99, so an empty text can come up as well.
        size_t n = rng() % 100;
        std::vector<unsigned char> bytes(n);
        for (auto &b : bytes)
            b = static_cast<unsigned char>(rng());
        const std::string hex = util::hex(bytes);
        // Upper-case digits decode to the same bytes.
        std::string upper(hex);
        for (auto &ch : upper)
            ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        for (const std::string &text : {hex, upper}) {
            // Three bytes more than needed, filled with 0xEE, so the zeros checked below must have
            // been written by the decoder.
            std::vector<unsigned char> back(n + 3, 0xEE);
            ASSERT_TRUE(util::hex_decode(text, back));
            EXPECT_EQ(std::vector<unsigned char>(back.begin(), back.begin() + static_cast<long>(n)), bytes);
            EXPECT_EQ(to_hex(back.data() + n, 3), "000000");
            auto whole = util::hex_bytes(text);
            ASSERT_TRUE(whole);
            EXPECT_EQ(*whole, bytes);
            // The length is given in bytes, so it is n for a text of 2 * n digits.
            EXPECT_TRUE(util::is_hex_text(text, static_cast<long>(n)));
        }
    }
}

// With an odd length the middle byte keeps its place: 010203 becomes 030201. Empty and one-byte
// spans come back unchanged.
TEST(ReverseBytes, ReversesInPlace)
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
        // The size is taken after the guard was added, so size() - 1 is the length of the original
        // bytes, 0 for the empty case.
        util::reverse_bytes(std::span(b).first(b.size() - 1));
        EXPECT_EQ(to_hex(b.data(), b.size() - 1), c.out);
        EXPECT_EQ(b.back(), 0x77);
    }
}

// The bytes of a whole text, or nothing (with hex_decode's message).
TEST(HexBytes, WholeTextOrNothing)
{
    struct {
        const char *text;
        bool ok;
        // Compared only when a result is expected; for the failing cases it stays empty and
        // unused.
        const char *bytes;
        const char *message;
    } cases[] = {
        {"", true, "", nullptr},
        {"00ABff", true, "00abff", nullptr},
        {"abc", false, "", "hex2bin str truncated"},
        {"a-", false, "", "hex2bin invalid hex"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<std::vector<unsigned char>> got;
        std::string log;
        {
            stderr_capture cap;
            got = util::hex_bytes(c.text);
            log = cap.text();
        }
        // An empty text must give a present but empty vector, which differs from the absent result
        // of a failure. Stopping here also keeps a wrong result from being compared below.
        ASSERT_EQ(got.has_value(), c.ok);
        if (got) {
            EXPECT_EQ(to_hex(got->data(), got->size()), c.bytes);
        }
        std::vector<std::string> lines = messages(log);
        if (c.message) {
            ASSERT_EQ(lines.size(), 1u) << log;
            EXPECT_EQ(lines[0], c.message);
        } else {
            EXPECT_TRUE(lines.empty()) << log;
        }
    }
}

TEST(IsHexText, EvenDigitsOfEitherCaseAndOptionalLength)
{
    struct {
        const char *text;
        // -1 accepts any even number of digits; other values ask for exactly that many bytes.
        // "aB09" has four digits, so 2 passes and 3 fails.
        long bytes;
        bool ok;
    } cases[] = {
        {"", -1, true},       {"", 0, true},         {"aB09", -1, true}, {"aB09", 2, true},
        {"aB09", 3, false},   {"abc", -1, false},    {"0g", -1, false},  {"0x12", -1, false},
        {" 12", -1, false},   {"00", 1, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(util::is_hex_text(c.text, c.bytes), c.ok) << c.text << " " << c.bytes;
}

TEST(ByteOrder, LittleAndBigEndianWords)
{
    // Four different bytes, so a swap of any two changes the word. The first byte is the lowest in
    // little endian (0xFE030201) and the highest in big endian (0x010203FE).
    const unsigned char b[4] = {0x01, 0x02, 0x03, 0xFE};
    EXPECT_EQ(util::le32(b), 0xFE030201u);
    EXPECT_EQ(util::be32(b), 0x010203FEu);
    // The word goes between two 0x77 guards, which must survive both writes. Starting at out + 1
    // also means the helpers get no promise of alignment.
    unsigned char out[6] = {0x77, 0, 0, 0, 0, 0x77};
    util::put_le32(out + 1, 0xFE030201u);
    EXPECT_EQ(to_hex(out, 6), "77010203fe77");
    // The same value overwrites the first result, so its four bytes must now appear in the
    // opposite order.
    util::put_be32(out + 1, 0xFE030201u);
    EXPECT_EQ(to_hex(out, 6), "77fe03020177");
}

}  // namespace
