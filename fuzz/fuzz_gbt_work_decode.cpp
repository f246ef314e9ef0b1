// Arbitrary JSON templates through gbt_work_decode: no crash, no read or
// write outside its buffers, no leak, and a coinbase script within its
// limit whatever the template holds.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <jansson.h>

#include "app/options.h"
#include "rpc/address.h"
#include "rpc/gbt.h"
#include "rpc/longpoll.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool init = [] {
        pk_script_size = static_cast<int>(
            address_to_script(pk_script, sizeof(pk_script), "bcrt1q0xcqpzrky6eff2g52qdye53xkk9jxkvrl4xfg5"));
        want_longpoll = true;
        have_longpoll = true;  // only lp_id is refreshed; no thread to push to
        return true;
    }();
    (void)init;

    // The input's length also picks the signature text length (0..100).
    size_t siglen = size % 101;
    memset(coinbase_sig, 'x', siglen);
    coinbase_sig[siglen] = '\0';
    have_gbt = true;

    json_error_t err;
    json_t *val = json_loadb(reinterpret_cast<const char *>(data), size, JSON_DECODE_ANY, &err);
    if (!val)
        return 0;
    work w;
    memset(&w, 0, sizeof(w));
    if (gbt_work_decode(val, &w) && w.txs_hex) {
        // Count, then the coinbase: its script length byte never passes 100
        // for a coinbase built here.
        if (!json_object_get(val, "coinbasetxn") && strlen(w.txs_hex) >= 2 * 44 + 6) {
            size_t off = w.txs_hex[0] == 'f' && w.txs_hex[1] == 'd' ? 6 : 2;
            if (!strncmp(w.txs_hex + off + 8, "0001", 4))
                off += 4;  // marker and flag of a coinbase with a witness
            char b[3] = {w.txs_hex[off + 82], w.txs_hex[off + 83], 0};
            if (strtoul(b, nullptr, 16) > 100)
                abort();
        }
    }
    free(w.txs_hex);
    free(w.workid);
    json_decref(val);
    return 0;
}
