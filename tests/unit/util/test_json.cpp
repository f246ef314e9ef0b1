// The jansson owners and helpers.
#include <gtest/gtest.h>

#include <string>

#include "util/json.h"

namespace {

TEST(JsonEscape, EscapesQuotesBackslashesAndControlsOnly)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"worker.1", "worker.1"},
        {"a\"b", "a\\\"b"},
        {"back\\slash", "back\\\\slash"},
        {"nl\ntab\t", "nl\\u000atab\\u0009"},
        {std::string("nul\0", 4), "nul\\u0000"},
        {"\x1f\x7f", "\\u001f\x7f"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(util::json_escape(c.in), c.out) << c.in;
        // Put between quotes it is one JSON string of the original bytes
        // (jansson refuses a NUL in a string unless asked to allow it).
        if (c.in.find('\0') != std::string::npos)
            continue;
        util::JsonPtr v = util::json_parse("\"" + util::json_escape(c.in) + "\"");
        ASSERT_TRUE(v) << c.in;
        ASSERT_TRUE(json_is_string(v.get()));
        EXPECT_EQ(std::string(json_string_value(v.get()), json_string_length(v.get())), c.in);
    }
}

TEST(Json, ParseAnyValueAndDumpItBack)
{
    json_error_t err;
    util::JsonPtr v = util::json_parse(R"({"a": [1, 2, "x"], "b": null})", &err);
    ASSERT_TRUE(v) << err.text;
    EXPECT_EQ(util::json_text(v.get(), JSON_COMPACT), R"({"a":[1,2,"x"],"b":null})");
    util::JsonPtr n = util::json_parse("42", &err);
    ASSERT_TRUE(n);
    EXPECT_EQ(json_integer_value(n.get()), 42);
    EXPECT_EQ(util::json_text(n.get(), JSON_ENCODE_ANY), "42");
    EXPECT_EQ(util::json_text(nullptr), "");

    // With jansson's flags as given: 0 wants an object or an array on top.
    EXPECT_FALSE(util::json_parse("42", 0, &err));
    EXPECT_TRUE(util::json_parse("[42]", 0, &err));

    EXPECT_FALSE(util::json_parse("{\"a\": ", &err));
    EXPECT_GT(err.position, 0);
    EXPECT_FALSE(util::json_parse("not json"));
}

}  // namespace
