// Payout address decoding (Base58Check and Bech32).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace work {

// The output script of addr, or nullopt when addr is not an acceptable address.
std::optional<std::vector<unsigned char>> address_to_script(std::string_view addr);

// The version byte of addr when it is a Base58Check text with a matching
// checksum, else -1 (Bech32 texts, invalid texts).
int address_base58_version(std::string_view addr);

// False for a Base58Check version byte that is neither a known script-hash
// version nor a known key-hash one: such an address is paid as a key hash,
// which may not be what its owner meant. True for -1 (no version byte).
bool address_version_known(int version);

}  // namespace work
