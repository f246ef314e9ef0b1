// The Merkle tree of a block template: its leaves and its root.
// Internal to work/.
#pragma once

#include <optional>
#include <vector>

#include <jansson.h>

#include "work/coinbase.h"
#include "work/digest.h"
#include "work/template_fields.h"

namespace work::detail {

// Reduces the leaves to their Merkle root, left in leaves[0]. An odd
// level pairs its last entry with itself.
Hash32 merkle_root(std::vector<Hash32> &leaves);

// The Merkle leaves. Under segwit they are the template's txids (the
// server's coinbase txid names its coinbase only as it was sent); without,
// every transaction is hashed from its data.
std::optional<std::vector<Hash32>> merkle_leaves(const Fields &f, const Coinbase &cb, const json_t *cbtxn);

}  // namespace work::detail
