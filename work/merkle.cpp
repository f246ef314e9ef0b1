// Merkle leaves from a template and the root they reduce to.
#include "work/merkle.h"

#include <cstring>

#include "util/hex.h"
#include "util/log.h"

namespace work::detail {

Hash32 merkle_root(std::vector<Hash32> &leaves)
{
    size_t count = leaves.size();
    leaves.reserve(count + 1);
    while (count > 1) {
        if (count % 2) {
            // Only the first level can fill the whole vector.
            if (leaves.size() == count)
                leaves.push_back(leaves[count - 1]);
            else
                leaves[count] = leaves[count - 1];
            count++;
        }
        for (size_t k = 0; k < count / 2; k++)
            leaves[k] = detail::sha256d_pair(leaves[2 * k], leaves[2 * k + 1]);
        count /= 2;
    }
    return leaves[0];
}

std::optional<std::vector<Hash32>> merkle_leaves(const Fields &f, const Coinbase &cb, const json_t *cbtxn)
{
    std::vector<Hash32> leaves(f.tx_count + 1);
    if (f.segwit && cbtxn && !cb.changed) {
        if (!get_hash_rev(cbtxn, "txid", leaves[0])) {
            applog(LOG_ERR, "JSON invalid coinbase txid");
            return std::nullopt;
        }
    } else {
        leaves[0] = detail::sha256d(cb.tx);
    }
    Bytes scratch;
    for (size_t i = 0; i < f.tx_count; i++) {
        const json_t *tx = json_array_get(f.txs, i);
        if (f.segwit) {
            if (!get_hash_rev(tx, "txid", leaves[1 + i])) {
                applog(LOG_ERR, "JSON invalid transaction txid");
                return std::nullopt;
            }
            continue;
        }
        const char *d = get_text(tx, "data");
        scratch.resize(std::strlen(d) / 2);
        if (!util::hex_decode(d, scratch)) {
            applog(LOG_ERR, "JSON invalid transactions");
            return std::nullopt;
        }
        leaves[1 + i] = detail::sha256d(scratch);
    }
    return leaves;
}

}  // namespace work::detail
