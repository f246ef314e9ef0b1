#include "work/work.h"

namespace work {

void set_header_padding(Work &w)
{
    w.data[20] = 0x80000000;
    for (int i = 21; i < 31; i++)
        w.data[i] = 0;
    w.data[31] = 0x00000280;  // 640: the header length in bits
}

}  // namespace work
