// getwork results into work: word layout, the two members and their
// failure messages, and the hex member reader the decoders share.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "work/getwork.h"
#include "work_test_support.h"

namespace {

// Joins n copies of s; n = 0 gives an empty string. n must not be negative, since the countdown
// stops only on reaching zero.
std::string repeat(const std::string &s, int n)
{
    std::string r;
    while (n--)
        r += s;
    return r;
}

TEST(DecodeGetwork, WordsAreBytesReadLeastSignificantFirst)
{
    // Data bytes 00 01 02 ... 7f; target 56 f digits then 8 zeros.
    std::string data;
    // Each byte's value equals its offset, so an expected word shows which bytes went into it and
    // in what order.
    for (int i = 0; i < 128; i++) {
        // Two hex digits and the terminating NUL; i stops at 0x7f, so two digits are enough.
        char b[3];
        snprintf(b, sizeof b, "%02x", i);
        data += b;
    }
    util::JsonPtr val = parse_json("{\"data\": \"" + data + "\", \"target\": \"" + repeat("f", 56) +
                                   "00000000\", \"height\": 5, \"extra\": [1]}");
    log_capture log;
    std::optional<work::Work> w = work::decode_getwork(val.get());
    ASSERT_TRUE(w) << log.text();
    EXPECT_EQ(log.text(), "");
    // Word k takes bytes 4k to 4k+3, the first as the lowest. Word 19 covers bytes 76 to 79, which
    // are 4c 4d 4e 4f, and so reads 0x4f4e4d4c.
    EXPECT_EQ(w->data[0], 0x03020100u);
    EXPECT_EQ(w->data[19], 0x4f4e4d4cu);
    EXPECT_EQ(w->data[31], 0x7f7e7d7cu);
    // 56 f digits are 28 bytes, which fill words 0 to 6; the last 8 digits are word 7.
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(w->target[i], 0xffffffffu) << i;
    EXPECT_EQ(w->target[7], 0u);
    EXPECT_EQ(w->height, 0);  // "height" is not a getwork member
    EXPECT_TRUE(std::holds_alternative<work::GetworkShare>(w->submit));
}

// Every refusal logs the reason first, then the line of the field; the
// caller keeps the work it had (nothing is returned).
TEST(DecodeGetwork, FailuresLogTheReasonThenTheFieldLine)
{
    // A well-formed member, 128 bytes for data and 32 for target, is paired with a bad one so that
    // only the bad one can cause the refusal.
    const std::string good_data = "\"data\": \"" + repeat("00", 128) + "\"";
    const std::string good_target = "\"target\": \"" + repeat("ff", 32) + "\"";
    const std::string data_ab = "\"data\": \"" + repeat("ab", 128) + "\"";
    // Lengths sit just around the limits: data needs 256 digits, so 258 overflow the buffer and
    // 254 fall short. A lone "zz" expects the length message, while 254 zeros and "zz" have the
    // full length and expect the one for invalid digits.
    struct {
        std::string json;
        const char *first, *second;
    } cases[] = {
        {"{" + good_target + "}", "JSON key 'data' not found", "JSON invalid data"},
        {"{\"data\": null, " + good_target + "}", "JSON key 'data' is not a string", "JSON invalid data"},
        {"{\"data\": 12, " + good_target + "}", "JSON key 'data' is not a string", "JSON invalid data"},
        {"{\"data\": \"" + repeat("0", 258) + "\", " + good_target + "}", "hex2bin buffer too small",
         "JSON invalid data"},
        {"{\"data\": \"abc\", " + good_target + "}", "hex2bin str truncated", "JSON invalid data"},
        {"{\"data\": \"zz\", " + good_target + "}", "hex2bin str too short", "JSON invalid data"},
        {"{\"data\": \"" + repeat("0", 254) + "zz\", " + good_target + "}", "hex2bin invalid hex",
         "JSON invalid data"},
        {"{\"data\": \"" + repeat("0", 254) + "\", " + good_target + "}", "hex2bin str too short",
         "JSON invalid data"},
        {"{\"data\": \"\", " + good_target + "}", "hex2bin str too short", "JSON invalid data"},
        {"{" + good_data + "}", "JSON key 'target' not found", "JSON invalid target"},
        {"{" + good_data + ", \"target\": []}", "JSON key 'target' is not a string", "JSON invalid target"},
        {"{" + good_data + ", \"target\": \"" + repeat("0", 66) + "\"}", "hex2bin buffer too small",
         "JSON invalid target"},
        {"{" + good_data + ", \"target\": \"" + repeat("f", 62) + "\"}", "hex2bin str too short",
         "JSON invalid target"},
        {"[1]", "JSON key 'data' not found", "JSON invalid data"},
        // Whichever member fails, nothing comes back.
        {"{\"data\": \"" + repeat("ab", 127) + "\", \"target\": \"" + repeat("cd", 32) + "\"}",
         "hex2bin str too short", "JSON invalid data"},
        {"{" + data_ab + ", \"target\": \"01\"}", "hex2bin str too short", "JSON invalid target"},
        {"{" + data_ab + ", \"target\": \"" + repeat("cd", 31) + "\"}", "hex2bin str too short",
         "JSON invalid target"},
        {"{" + data_ab + "}", "JSON key 'target' not found", "JSON invalid target"},
        {"{" + data_ab + ", \"target\": \"" + repeat("cd", 31) + "zz\"}", "hex2bin invalid hex",
         "JSON invalid target"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        util::JsonPtr val = parse_json(c.json);
        // Set up anew for each case, so lines from an earlier case cannot satisfy the searches
        // below.
        log_capture log;
        EXPECT_FALSE(work::decode_getwork(val.get()));
        const std::string &text = log.text();
        size_t a = text.find(c.first), b = text.find(c.second);
        // Both finds need their own check: npos is the largest size_t, so a missing second message
        // would still pass the order test a < b.
        EXPECT_NE(a, std::string::npos) << text;
        EXPECT_NE(b, std::string::npos) << text;
        EXPECT_LT(a, b) << text;
    }
}

TEST(HexMember, DecodesAHexMemberThatFillsTheBuffer)
{
    // The format s:n takes a key but no value, so "n" is a member holding JSON null, unlike
    // "missing", which is absent.
    util::JsonPtr obj(json_pack("{s:s, s:s, s:n}", "t", "00ff1020", "short", "00ff10", "n"));
    unsigned char buf[4] = {9, 9, 9, 9};
    log_capture log;
    EXPECT_TRUE(work::hex_member(obj.get(), "t", buf));
    EXPECT_EQ(buf[0], 0x00);
    EXPECT_EQ(buf[1], 0xff);
    EXPECT_EQ(buf[2], 0x10);
    EXPECT_EQ(buf[3], 0x20);
    // The successful call left 0x20 in the last byte. Refilling with 9 lets the check after the
    // three-byte "short" show that the fourth byte stays untouched.
    memset(buf, 9, sizeof buf);
    EXPECT_FALSE(work::hex_member(obj.get(), "short", buf));
    EXPECT_EQ(buf[3], 9);
    EXPECT_FALSE(work::hex_member(obj.get(), "n", buf));
    EXPECT_FALSE(work::hex_member(obj.get(), "missing", buf));
    // One capture spans all four calls, so a count of 1 means that each failure logs its own
    // message once and no other call repeats it.
    EXPECT_EQ(log.lines_with("hex2bin str too short"), 1) << log.text();
    EXPECT_EQ(log.lines_with("JSON key 'n' is not a string"), 1) << log.text();
    EXPECT_EQ(log.lines_with("JSON key 'missing' not found"), 1) << log.text();
}

}  // namespace
