/*
 * Takes the bytes by shifts, so the host's byte order has no effect: 0x12345678 gives 78563412.
 */
#include "source/text.h"

#include "util/hex.h"

namespace source {

std::string word_le_hex(uint32_t v)
{
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    return util::hex(b);
}

}  // namespace source
