// Arbitrary JSON templates through decode_template: no crash, no read or
// write outside its buffers, no leak, and a coinbase script within its
// limit whatever the template holds.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <jansson.h>

#include "util/json.h"
#include "work/address.h"
#include "work/block_template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::vector<unsigned char> script =
        work::address_to_script("bcrt1q0xcqpzrky6eff2g52qdye53xkk9jxkvrl4xfg5").value_or(std::vector<unsigned char>{});

    work::Payout payout;
    payout.script = script;
    // The input's length also picks the signature text length (0..100).
    payout.signature.assign(size % 101, 'x');

    util::JsonPtr val(json_loadb(reinterpret_cast<const char *>(data), size, JSON_DECODE_ANY, nullptr));
    if (!val)
        return 0;
    work::TemplateResult r = work::decode_template(val.get(), payout);
    if (r.kind != work::TemplateResult::Kind::work)
        return 0;
    const std::string &txs = *std::get<work::BlockShare>(r.work.submit).txs_hex;
    // Count, then the coinbase: its script length byte never passes 100
    // for a coinbase built here.
    if (!json_object_get(val.get(), "coinbasetxn") && txs.size() >= 2 * 44 + 6) {
        size_t off = txs[0] == 'f' && txs[1] == 'd' ? 6 : 2;
        if (!txs.compare(off + 8, 4, "0001"))
            off += 4;  // marker and flag of a coinbase with a witness
        if (std::strtoul(txs.substr(off + 82, 2).c_str(), nullptr, 16) > 100)
            abort();
    }
    return 0;
}
