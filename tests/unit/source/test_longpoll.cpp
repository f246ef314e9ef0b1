// Long-poll URL composition and request texts, and which locations a
// server may ask for.
#include <string>

#include <gtest/gtest.h>
#include <jansson.h>

#include "source/longpoll.h"

namespace {

// Checks four functions that turn strings into a string, a yes or no, or a StratumSwitch, with no
// server or thread involved. Three tests walk a table of inputs and wanted results; a row that
// fails is printed with its inputs and the rows after it still run. The request test compares
// whole texts byte for byte and parses the hostile one, to show that its structure held.
TEST(LongPoll, UrlComposition)
{
    // The location is appended to the base, path included, not resolved as a browser would: "/rpc"
    // plus "/LP" gives "/rpc/LP". One slash goes where both sides have one, and a location with
    // its own http or https scheme replaces the base.
    struct {
        const char *base, *loc, *url;
    } cases[] = {
        {"http://127.0.0.1:8332", "/LP", "http://127.0.0.1:8332/LP"},
        {"http://127.0.0.1:8332/", "LP", "http://127.0.0.1:8332/LP"},
        {"http://127.0.0.1:8332/", "/LP", "http://127.0.0.1:8332/LP"},
        {"http://127.0.0.1:8332/rpc", "/LP", "http://127.0.0.1:8332/rpc/LP"},
        {"http://127.0.0.1:8332", "/?longpoll=1", "http://127.0.0.1:8332/?longpoll=1"},
        {"http://127.0.0.1:8332/", "//x", "http://127.0.0.1:8332//x"},  // only one slash is dropped
        {"http://127.0.0.1:8332/", "", "http://127.0.0.1:8332/"},
        {"http://a:1/", "https://b.example:9/lp?x=1", "https://b.example:9/lp?x=1"},
        {"http://a:1/", "http://127.0.0.1:8332", "http://127.0.0.1:8332"},
    };
    for (const auto &tc : cases)
        EXPECT_EQ(source::longpoll_url(tc.base, tc.loc), tc.url) << tc.base << " + " << tc.loc;
}

TEST(LongPoll, TlsServerKeepsTlsLocations)
{
    // The rule works one way: an https base with an http location is the case that fails. Schemes
    // match in either letter case, and an empty base counts as having no TLS to lose.
    struct {
        const char *base, *url;
        bool kept;
    } cases[] = {
        {"https://node:8332/", "https://node:8332/LP", true},
        {"HTTPS://node:8332/", "HTTPS://other:1/lp", true},
        {"https://node:8332/", "http://node:8332/LP", false},
        {"https://node:8332/", "HTTP://evil:80/", false},
        {"http://node:8332/", "http://node:8332/LP", true},
        {"http://node:8332/", "https://node:8332/LP", true},
        {"", "http://node:8332/LP", true},
    };
    for (const auto &tc : cases)
        EXPECT_EQ(source::longpoll_keeps_tls(tc.base, tc.url), tc.kept) << tc.base << " -> " << tc.url;
}

TEST(LongPoll, RequestTexts)
{
    const std::string head =
        "{\"jsonrpc\": \"2.0\",\"method\": \"getblocktemplate\", \"params\": [{\"capabilities\": "
        "[\"coinbasetxn\", \"coinbasevalue\", \"longpoll\", \"workid\"], \"rules\": [\"mweb\", \"segwit\"], \"longpollid\": \"";
    const std::string tail = "\"}], \"id\":0}\r\n";
    // An ordinary id goes in byte for byte.
    const char *ordinary = "0f9188f13cb7b2c71f2a335e3a4fc328bf5beb436012afca590b1a11466e22060000000a";
    EXPECT_EQ(source::longpoll_request(ordinary), head + ordinary + tail);
    EXPECT_EQ(source::longpoll_request("a/b c-9_~"), head + "a/b c-9_~" + tail);

    // An id that tries to close the string stays one string value.
    const char *hostile = "x\"}], \"method\": \"stop\", \"id\":9}\r\n{\"a\\";
    std::string req = source::longpoll_request(hostile);
    json_error_t err;
    json_t *doc = json_loads(req.c_str(), 0, &err);
    ASSERT_NE(doc, nullptr) << err.text << ": " << req;
    EXPECT_STREQ(json_string_value(json_object_get(doc, "method")), "getblocktemplate");
    EXPECT_EQ(json_object_size(doc), 4u);
    json_t *params = json_array_get(json_object_get(doc, "params"), 0);
    EXPECT_STREQ(json_string_value(json_object_get(params, "longpollid")), hostile);
    json_decref(doc);

    // Without an id yet the member is empty.
    EXPECT_EQ(source::longpoll_request(""), head + tail);
    EXPECT_EQ(source::longpoll_request(std::nullopt), "{\"method\": \"getwork\", \"params\": [], \"id\":0}\r\n");
}

}  // namespace
