// The block header from the template's fields and the Merkle root.
#include "work/block_header.h"

#include <cstdint>

#include "util/hex.h"

namespace work::detail {

void set_header(Work &w, const Fields &f, const Hash32 &root)
{
    w.data[0] = __builtin_bswap32(static_cast<uint32_t>(f.version));
    for (int i = 0; i < 8; i++)
        w.data[1 + i] = util::le32(&f.prevhash[4 * (7 - i)]);
    for (int i = 0; i < 8; i++)
        w.data[9 + i] = util::be32(&root[4 * i]);
    w.data[17] = __builtin_bswap32(static_cast<uint32_t>(f.curtime));
    w.data[18] = util::le32(f.bits.data());
    w.data[19] = 0;
    set_header_padding(w);
}

}  // namespace work::detail
