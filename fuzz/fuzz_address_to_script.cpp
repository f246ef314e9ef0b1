// Arbitrary texts through address_to_script: no crash, and a script of
// one of the known forms; the version helpers agree with it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "work/address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    std::optional<std::vector<unsigned char>> s = work::address_to_script(text);
    const int version = work::address_base58_version(text);
    if (!s)
        return 0;
    const std::vector<unsigned char> &out = *s;
    const size_t n = out.size();
    bool known =
        (n == 25 && out[0] == 0x76 && out[1] == 0xa9 && out[2] == 0x14 && out[23] == 0x88 && out[24] == 0xac) ||
        (n == 23 && out[0] == 0xa9 && out[1] == 0x14 && out[22] == 0x87) ||
        (n >= 4 && n <= 42 && (out[0] == 0 || (out[0] >= 0x51 && out[0] <= 0x60)) && out[1] == n - 2 &&
         (out[0] != 0 || n == 22 || n == 34));
    if (!known)
        abort();
    // A Base58 script comes with its version byte, a Bech32 one without.
    const bool base58_form = (n == 25 && out[0] == 0x76) || (n == 23 && out[0] == 0xa9);
    if ((version >= 0) != base58_form)
        abort();
    (void)work::address_version_known(version);
    return 0;
}
