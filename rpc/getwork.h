// Decoding of getwork results into work records.
#pragma once

#include <cstddef>
#include <jansson.h>

#include "mining/work.h"

bool jobj_binary(const json_t *obj, const char *key, void *buf, size_t buflen);
bool work_decode(const json_t *val, work *w);
