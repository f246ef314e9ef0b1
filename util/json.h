// Owners and small helpers for jansson values.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <jansson.h>

namespace util {

struct JsonDeleter {
    void operator()(json_t *v) const { json_decref(v); }
};
// Owns one reference.
using JsonPtr = std::unique_ptr<json_t, JsonDeleter>;

// Parses text (any JSON value); null on a syntax error, with the error
// filled when err is given.
JsonPtr json_parse(std::string_view text, json_error_t *err = nullptr);
// As json_parse with jansson's decoding flags as given (0: the top level
// must be an object or an array, with jansson's own error text otherwise).
JsonPtr json_parse(std::string_view text, size_t flags, json_error_t *err);

// The compact JSON text of v (JSON_COMPACT | JSON_ENCODE_ANY is not
// implied: flags as json_dumps takes them).
std::string json_text(const json_t *v, size_t flags = 0);

// The JSON string form of s without the surrounding quotes: '"', '\' and
// control characters are escaped, every other byte is kept, so ordinary
// names come out unchanged. For outside text (user names, passwords, ids
// a server chose) put into a request or a Stratum line.
std::string json_escape(std::string_view s);

}  // namespace util
