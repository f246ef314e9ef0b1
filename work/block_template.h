// Work construction from getblocktemplate results.
#pragma once

#include <cstdint>
#include <jansson.h>

#include "mining/work.h"

bool gbt_work_decode(const json_t *val, work *w);
// Bitcoin compact size; dest holds at least 9 bytes. Returns bytes written.
int varint_encode(unsigned char *dest, uint64_t n);
