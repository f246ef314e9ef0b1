// getwork results into work records: word layout, the two members and
// their failure messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "rpc/getwork.h"
#include "support.h"

namespace {

std::string capture_decode(const char *result_json, work *w, bool *ok)
{
    json_t *val = json_loads(result_json, 0, nullptr);
    fflush(stderr);
    int saved = dup(2);
    FILE *tmp = tmpfile();
    dup2(fileno(tmp), 2);
    *ok = work_decode(val, w);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string log;
    rewind(tmp);
    char buf[1024];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, tmp)) > 0)
        log.append(buf, n);
    fclose(tmp);
    json_decref(val);
    return log;
}

std::string repeat(const std::string &s, int n)
{
    std::string r;
    while (n--)
        r += s;
    return r;
}

TEST(WorkDecode, WordsAreBytesReadLeastSignificantFirst)
{
    // Data bytes 00 01 02 ... 7f; target 56 f digits then 8 zeros.
    std::string data;
    for (int i = 0; i < 128; i++) {
        char b[3];
        snprintf(b, sizeof b, "%02x", i);
        data += b;
    }
    std::string json = "{\"data\": \"" + data + "\", \"target\": \"" + repeat("f", 56) +
                       "00000000\", \"height\": 5, \"extra\": [1]}";
    work w = {};
    w.height = 77;
    bool ok;
    std::string log = capture_decode(json.c_str(), &w, &ok);
    ASSERT_TRUE(ok) << log;
    EXPECT_EQ(log, "");
    EXPECT_EQ(w.data[0], 0x03020100u);
    EXPECT_EQ(w.data[19], 0x4f4e4d4cu);
    EXPECT_EQ(w.data[31], 0x7f7e7d7cu);
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(w.target[i], 0xffffffffu) << i;
    EXPECT_EQ(w.target[7], 0u);
    EXPECT_EQ(w.height, 77);  // other fields are not touched
}

// A refused reply leaves the record as it was, whichever member fails.
TEST(WorkDecode, RefusedReplyLeavesTheRecordAlone)
{
    const std::string data = "\"data\": \"" + repeat("ab", 128) + "\"";
    const std::string target = "\"target\": \"" + repeat("cd", 32) + "\"";
    const std::string cases[] = {
        "{\"data\": \"" + repeat("ab", 127) + "\", " + target + "}",
        "{" + data + ", \"target\": \"01\"}",
        "{" + data + ", \"target\": \"" + repeat("cd", 31) + "\"}",
        "{" + data + "}",
        "{" + data + ", \"target\": \"" + repeat("cd", 31) + "zz\"}",
    };
    for (const auto &json : cases) {
        work w = {};
        memset(w.data, 0x55, sizeof w.data);
        memset(w.target, 0x66, sizeof w.target);
        bool ok;
        capture_decode(json.c_str(), &w, &ok);
        EXPECT_FALSE(ok) << json;
        for (uint32_t d : w.data)
            EXPECT_EQ(d, 0x55555555u) << json;
        for (uint32_t t : w.target)
            EXPECT_EQ(t, 0x66666666u) << json;
    }
}

TEST(WorkDecode, FailuresLogTheReasonThenTheFieldLine)
{
    const std::string good_data = "\"data\": \"" + repeat("00", 128) + "\"";
    const std::string good_target = "\"target\": \"" + repeat("ff", 32) + "\"";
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
    };
    for (const auto &c : cases) {
        work w = {};
        bool ok = true;
        std::string log = capture_decode(c.json.c_str(), &w, &ok);
        EXPECT_FALSE(ok) << c.json;
        size_t a = log.find(c.first), b = log.find(c.second);
        EXPECT_NE(a, std::string::npos) << log;
        EXPECT_NE(b, std::string::npos) << log;
        EXPECT_LT(a, b) << log;
    }
}

TEST(JobjBinary, DecodesAHexMemberThatFillsTheBuffer)
{
    json_t *obj = json_pack("{s:s, s:s, s:n}", "t", "00ff1020", "short", "00ff10", "n");
    unsigned char buf[4] = {9, 9, 9, 9};
    EXPECT_TRUE(jobj_binary(obj, "t", buf, sizeof buf));
    EXPECT_EQ(buf[0], 0x00);
    EXPECT_EQ(buf[1], 0xff);
    EXPECT_EQ(buf[2], 0x10);
    EXPECT_EQ(buf[3], 0x20);
    memset(buf, 9, sizeof buf);
    EXPECT_FALSE(jobj_binary(obj, "short", buf, sizeof buf));
    EXPECT_EQ(buf[3], 9);
    EXPECT_FALSE(jobj_binary(obj, "n", buf, sizeof buf));
    EXPECT_FALSE(jobj_binary(obj, "missing", buf, sizeof buf));
    json_decref(obj);
}

}  // namespace
