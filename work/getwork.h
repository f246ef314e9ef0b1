// Decoding of getwork results.
#pragma once

#include <optional>
#include <span>

#include <jansson.h>

#include "work/work.h"

namespace work {

// "data" and "target" of a getwork result; nullopt, logged, when either is
// missing or not exactly its size. Word i of each field is made of the
// decoded bytes 4i..4i+3, byte 4i least significant (getwork sends every
// header word byte-swapped, so data comes out in Work's header layout).
// Logs, at error level: the reason of hex_member below, then
// "JSON invalid data" or "JSON invalid target".
std::optional<Work> decode_getwork(const json_t *result);

// Decodes the hex string member key of obj (any JSON value: a non-object
// has no members) into out, which the text must fill exactly. False after
// logging why at error level: "JSON key '%s' not found", "JSON key '%s' is
// not a string", or util::hex_decode_exact's "hex2bin ..." line; out is
// then unspecified.
bool hex_member(const json_t *obj, const char *key, std::span<unsigned char> out);

}  // namespace work
