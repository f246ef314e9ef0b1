// A getwork "result" value (any JSON text) through work_decode.
#include <cstdint>
#include <cstring>

#include <jansson.h>

#include "rpc/getwork.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    json_t *val = json_loadb(reinterpret_cast<const char *>(data), size, JSON_DECODE_ANY, nullptr);
    if (!val)
        return 0;
    work w;
    memset(&w, 0xa5, sizeof w);
    w.txs_hex = w.workid = w.job_id = nullptr;
    w.extranonce2 = nullptr;
    work_decode(val, &w);
    unsigned char buf[16];
    jobj_binary(val, "target", buf, sizeof buf);
    json_decref(val);
    return 0;
}
