// The work record's owned buffers: clearing and deep copying.
#include "mining/work.h"

#include <cstdlib>
#include <cstring>

void work_clear(work *w)
{
    free(w->txs_hex);
    free(w->workid);
    free(w->job_id);
    free(w->extranonce2);
    w->txs_hex = nullptr;
    w->workid = nullptr;
    w->job_id = nullptr;
    w->extranonce2 = nullptr;
}

bool work_copy_into(work *dest, const work *src)
{
    *dest = *src;
    // The shallow copy still points at src's buffers; null them before
    // duplicating so that a failure leaves dest owning only fresh copies.
    dest->txs_hex = nullptr;
    dest->workid = nullptr;
    dest->job_id = nullptr;
    dest->extranonce2 = nullptr;

    bool ok = true;
    auto dup = [&ok](char **to, const char *from) {
        if (from && !(*to = strdup(from)))
            ok = false;
    };
    dup(&dest->txs_hex, src->txs_hex);
    dup(&dest->workid, src->workid);
    dup(&dest->job_id, src->job_id);
    if (src->extranonce2) {
        // malloc(0) may return null; keep at least one byte so that a
        // present-but-empty extranonce2 stays present.
        dest->extranonce2 = static_cast<unsigned char *>(malloc(src->extranonce2_len ? src->extranonce2_len : 1));
        if (dest->extranonce2)
            memcpy(dest->extranonce2, src->extranonce2, src->extranonce2_len);
        else
            ok = false;
    }
    if (!ok)
        work_clear(dest);
    return ok;
}
