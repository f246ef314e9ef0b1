// Decoding of getwork results (see rpc/getwork.h).
#include "rpc/getwork.h"

#include <cstdint>
#include <cstring>

#include "util/hex.h"
#include "util/log.h"

namespace {

// Word i of a field is made of bytes 4i..4i+3, byte 4i least significant,
// whatever the byte order of the machine.
void bytes_to_words(uint32_t *words, const unsigned char *bytes, size_t count)
{
    for (size_t i = 0; i < count; i++)
        words[i] = static_cast<uint32_t>(bytes[4 * i]) | static_cast<uint32_t>(bytes[4 * i + 1]) << 8 |
                   static_cast<uint32_t>(bytes[4 * i + 2]) << 16 |
                   static_cast<uint32_t>(bytes[4 * i + 3]) << 24;
}

// Decodes member key into count words through jobj_binary. The buffer
// starts as the words' current bytes and is converted back whatever the
// outcome, so the record ends up exactly as if the bytes had been decoded
// in place (hex2bin may clear or partly fill it before failing).
bool decode_words(const json_t *obj, const char *key, uint32_t *words, size_t count)
{
    unsigned char bytes[128];
    const size_t len = count * 4;
    for (size_t i = 0; i < len; i++)
        bytes[i] = static_cast<unsigned char>(words[i / 4] >> (8 * (i % 4)));
    bool ok = jobj_binary(obj, key, bytes, len);
    bytes_to_words(words, bytes, count);
    return ok;
}

}  // namespace

bool jobj_binary(const json_t *obj, const char *key, void *buf, size_t buflen)
{
    const json_t *member = json_object_get(obj, key);
    if (!member) {
        applog(LOG_ERR, "JSON key '%s' not found", key);
        return false;
    }
    if (!json_is_string(member)) {
        applog(LOG_ERR, "JSON key '%s' is not a string", key);
        return false;
    }
    // Every member read this way is a fixed-size field: a short text would
    // leave zeros that were never sent.
    return hex2bin_exact(static_cast<unsigned char *>(buf), json_string_value(member), buflen);
}

bool work_decode(const json_t *val, work *w)
{
    // Decoded aside, so that a refused reply leaves the record as it was,
    // whatever record the caller decodes into.
    uint32_t data[32], target[8];
    memcpy(data, w->data, sizeof(data));
    memcpy(target, w->target, sizeof(target));
    if (!decode_words(val, "data", data, 32)) {
        applog(LOG_ERR, "JSON invalid data");
        return false;
    }
    if (!decode_words(val, "target", target, 8)) {
        applog(LOG_ERR, "JSON invalid target");
        return false;
    }
    memcpy(w->data, data, sizeof(data));
    memcpy(w->target, target, sizeof(target));
    return true;
}
