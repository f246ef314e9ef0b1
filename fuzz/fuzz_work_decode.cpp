// A getwork "result" value (any JSON text) through decode_getwork and the
// hex member reader.
#include <cstdint>

#include <jansson.h>

#include "util/json.h"
#include "work/getwork.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    util::JsonPtr val(json_loadb(reinterpret_cast<const char *>(data), size, JSON_DECODE_ANY, nullptr));
    if (!val)
        return 0;
    (void)work::decode_getwork(val.get());
    unsigned char buf[16];
    (void)work::hex_member(val.get(), "target", buf);
    return 0;
}
