// JSON number texts the JSON parser cannot hold as integers.
#pragma once

#include <string>
#include <string_view>

namespace util {

// The JSON text in which every integer literal outside strings that does
// not fit a signed 32-bit value gets ".0" appended, so that the JSON
// parser reads it as a real (jansson would refuse or truncate no value
// then).
std::string rewrite_large_integers(std::string_view text);

}  // namespace util
