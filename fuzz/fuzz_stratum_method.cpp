// Server method lines as the Stratum thread receives them, on a session
// with an extranonce1 and extranonce2_size, then work made from the job
// as a miner thread would. No connection exists, so replies and
// reconnections only exercise their failure paths.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/options.h"
#include "mining/miner.h"
#include "stratum/session.h"
#include "stratum/stratum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The process-wide session: work generation reads that one.
    static stratum_ctx *sctx = [] {
        stratum_ctx *s = &stratum;
        pthread_mutex_init(&s->conn_lock, nullptr);
        pthread_mutex_init(&s->job_lock, nullptr);
        s->url = strdup("stratum+tcp://127.0.0.1:1");
        return s;
    }();
    // The first byte picks the session layout, so jobs built for one
    // session meet another, and its top bit the algorithm.
    if (size < 1)
        return 0;
    static const unsigned char xn1[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    free(sctx->extranonce1);
    sctx->extranonce1_size = data[0] % 9;
    sctx->extranonce1 = static_cast<unsigned char *>(malloc(sctx->extranonce1_size + 1));
    memcpy(sctx->extranonce1, xn1, sctx->extranonce1_size);
    sctx->extranonce2_size = 1 + (data[0] >> 4) % 8;
    std::string line(reinterpret_cast<const char *>(data + 1), size - 1);
    stratum_handle_method(sctx, line.c_str());
    opt_algo = data[0] & 0x80 ? ALGO_SCRYPT : ALGO_SHA256D;
    if (stratum_gen_work()) {
        if (!g_work.job_id || g_work.extranonce2_len != sctx->extranonce2_size || g_work.data[20] != 0x80000000 ||
            g_work.data[31] != 0x280)
            abort();
    }
    return 0;
}
