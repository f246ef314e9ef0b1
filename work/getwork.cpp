// Decoding of getwork results.
#include "work/getwork.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "util/hex.h"
#include "util/log.h"

namespace work {

namespace {

// Word i of the field is bytes 4i..4i+3, byte 4i least significant,
// whatever the byte order of the machine.
template <size_t N>
bool decode_words(const json_t *obj, const char *key, std::array<uint32_t, N> &words)
{
    std::array<unsigned char, 4 * N> bytes{};
    if (!hex_member(obj, key, bytes))
        return false;
    for (size_t i = 0; i < N; i++)
        words[i] = util::le32(&bytes[4 * i]);
    return true;
}

}  // namespace

bool hex_member(const json_t *obj, const char *key, std::span<unsigned char> out)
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
    return util::hex_decode_exact(std::string_view(json_string_value(member)), out);
}

std::optional<Work> decode_getwork(const json_t *result)
{
    Work w;
    if (!decode_words(result, "data", w.data)) {
        applog(LOG_ERR, "JSON invalid data");
        return std::nullopt;
    }
    if (!decode_words(result, "target", w.target)) {
        applog(LOG_ERR, "JSON invalid target");
        return std::nullopt;
    }
    w.submit = GetworkShare{};
    return w;
}

}  // namespace work
