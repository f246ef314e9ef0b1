// The fields of a getblocktemplate result, in the order they are checked.
#include "work/template_fields.h"

#include <climits>
#include <cstring>

#include "util/hex.h"
#include "util/log.h"
#include "work/getwork.h"

namespace work::detail {

namespace {

// A JSON integer that fits a signed 32-bit value (larger literals of HTTP
// replies arrive as reals and are refused the same way).
bool get_int32(const json_t *obj, const char *key, int &out)
{
    const json_t *v = json_object_get(obj, key);
    if (!json_is_integer(v))
        return false;
    json_int_t i = json_integer_value(v);
    if (i < INT32_MIN || i > INT32_MAX)
        return false;
    out = static_cast<int>(i);
    return true;
}

bool array_has(const json_t *arr, const char *s)
{
    if (!json_is_array(arr))
        return false;
    size_t i;
    const json_t *e;
    json_array_foreach(arr, i, e) {
        const char *v = json_string_value(e);
        if (v && !std::strcmp(v, s))
            return true;
    }
    return false;
}

}  // namespace

const char *get_text(const json_t *obj, const char *key)
{
    return json_string_value(json_object_get(obj, key));
}

bool get_hash_rev(const json_t *obj, const char *key, Hash32 &out)
{
    const char *s = get_text(obj, key);
    if (!s || !util::hex_decode_exact(s, out))
        return false;
    util::reverse_bytes(out);
    return true;
}

std::optional<Fields> read_fields(const json_t *val, int &height_out)
{
    Fields f;
    const json_t *rules = json_object_get(val, "rules");
    f.segwit = array_has(rules, "segwit") || array_has(rules, "!segwit");
    const json_t *mut = json_object_get(val, "mutable");
    f.coinbase_append = array_has(mut, "coinbase/append");
    f.submit_coinbase = array_has(mut, "submit/coinbase");

    if (!get_int32(val, "height", f.height) || f.height < 0) {
        applog(LOG_ERR, "JSON invalid height");
        return std::nullopt;
    }
    height_out = f.height;
    if (!get_int32(val, "version", f.version)) {
        applog(LOG_ERR, "JSON invalid version");
        return std::nullopt;
    }
    if (!hex_member(val, "previousblockhash", f.prevhash)) {
        applog(LOG_ERR, "JSON invalid previousblockhash");
        return std::nullopt;
    }
    if (!get_int32(val, "curtime", f.curtime)) {
        applog(LOG_ERR, "JSON invalid curtime");
        return std::nullopt;
    }
    if (!hex_member(val, "bits", f.bits)) {
        applog(LOG_ERR, "JSON invalid bits");
        return std::nullopt;
    }

    // The other transactions. Their texts go into the submission as they
    // are, so only plain hex is taken.
    f.txs = json_object_get(val, "transactions");
    if (!json_is_array(f.txs)) {
        applog(LOG_ERR, "JSON invalid transactions");
        return std::nullopt;
    }
    f.tx_count = json_array_size(f.txs);
    for (size_t i = 0; i < f.tx_count; i++) {
        const char *d = get_text(json_array_get(f.txs, i), "data");
        if (!d || !util::is_hex_text(d)) {
            applog(LOG_ERR, "JSON invalid transactions");
            return std::nullopt;
        }
        f.tx_bytes += std::strlen(d) / 2;
    }
    // The MWEB block (Litecoin): it goes after the transactions as sent.
    if (const json_t *mweb = json_object_get(val, "mweb")) {
        std::string_view hex(json_string_value(mweb) ? json_string_value(mweb) : "", json_string_length(mweb));
        if (!json_is_string(mweb) || !util::is_hex_text(hex)) {
            applog(LOG_ERR, "JSON invalid mweb");
            return std::nullopt;
        }
        f.mweb = hex;
    }
    return f;
}

}  // namespace work::detail
