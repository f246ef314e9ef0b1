// Decoding of getwork results into work records.
#pragma once

#include <cstddef>
#include <jansson.h>

#include "mining/work.h"

// Decodes the hex string member key into buf, which it must fill exactly
// (buflen bytes); false, with the reason logged, otherwise.
bool jobj_binary(const json_t *obj, const char *key, void *buf, size_t buflen);
// Takes "data" and "target" of a getwork result into w; false, with w
// unchanged, when either is missing or not exactly its size.
bool work_decode(const json_t *val, work *w);
