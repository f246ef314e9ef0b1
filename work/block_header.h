// The 80-byte block header of a template's work. Internal to work/.
#pragma once

#include "work/digest.h"
#include "work/template_fields.h"
#include "work/work.h"

namespace work::detail {

// The 80-byte header as Work's words: version and time byte-swapped (they
// are little-endian in the header), the previous hash reversed from its
// display text, the Merkle root as it is hashed, bits as sent reversed.
void set_header(Work &w, const Fields &f, const Hash32 &root);

}  // namespace work::detail
