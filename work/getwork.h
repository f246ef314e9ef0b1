// Decoding of getwork results.
#pragma once

#include <optional>

#include <jansson.h>

#include "work/work.h"

namespace work {

// "data" and "target" of a getwork result; nullopt, logged, when either is
// missing or not exactly its size.
std::optional<Work> decode_getwork(const json_t *result);

}  // namespace work
