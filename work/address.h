// Payout address decoding (Base58Check and BIP 173 Bech32).
#pragma once

#include <cstddef>

// Writes the output script of addr into out (capacity outsz) and returns
// its length, or 0 when addr is not an acceptable address.
size_t address_to_script(unsigned char *out, size_t outsz, const char *addr);

// The version byte of addr when it is a Base58Check text with a matching
// checksum, else -1 (Bech32 texts, invalid texts).
int address_base58_version(const char *addr);

// False for a Base58Check version byte that is neither a known script-hash
// version nor a known key-hash one: such an address is paid as a key hash,
// which may not be what its owner meant. True for -1 (no version byte).
bool address_version_known(int version);
