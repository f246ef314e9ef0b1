// Arbitrary texts through address_to_script: no crash, nothing written
// past the script it returns, and a script of one of the known forms.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rpc/address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    unsigned char out[64];
    memset(out, 0xa5, sizeof(out));
    size_t n = address_to_script(out, 42, text.c_str());
    for (size_t i = n; i < sizeof(out); i++)
        if (out[i] != 0xa5)
            abort();
    bool known = n == 0 ||
                 (n == 25 && out[0] == 0x76 && out[1] == 0xa9 && out[2] == 0x14 && out[23] == 0x88 && out[24] == 0xac) ||
                 (n == 23 && out[0] == 0xa9 && out[1] == 0x14 && out[22] == 0x87) ||
                 (n >= 4 && n <= 42 && (out[0] == 0 || (out[0] >= 0x51 && out[0] <= 0x60)) && out[1] == n - 2 &&
                  (out[0] != 0 || n == 22 || n == 34));
    if (!known)
        abort();
    // A smaller capacity never writes past itself.
    if (n) {
        unsigned char small[64];
        memset(small, 0xa5, sizeof(small));
        if (address_to_script(small, n - 1, text.c_str()) != 0)
            abort();
        for (unsigned char b : small)
            if (b != 0xa5)
                abort();
    }
    return 0;
}
