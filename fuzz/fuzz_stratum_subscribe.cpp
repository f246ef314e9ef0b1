// Subscription replies: the session data taken from one reply line.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "stratum/session.h"
#include "stratum/stratum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static stratum_ctx *sctx = [] {
        auto *s = static_cast<stratum_ctx *>(calloc(1, sizeof(stratum_ctx)));
        pthread_mutex_init(&s->conn_lock, nullptr);
        pthread_mutex_init(&s->job_lock, nullptr);
        return s;
    }();
    std::string line(reinterpret_cast<const char *>(data), size);
    if (stratum_subscribe_reply(sctx, line.c_str(), true)) {
        if (sctx->extranonce2_size < 1 || sctx->extranonce2_size > 100)
            abort();
    }
    return 0;
}
