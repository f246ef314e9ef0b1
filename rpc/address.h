// Payout address decoding (Base58Check and BIP 173 Bech32).
#pragma once

#include <cstddef>

// Writes the output script of addr into out (capacity outsz) and returns
// its length, or 0 when addr is not an acceptable address.
size_t address_to_script(unsigned char *out, size_t outsz, const char *addr);
