// Work from the current Stratum job: coinbase with the next extranonce2,
// Merkle root, header words and share target.
#include <cstdlib>
#include <cstring>

#include "app/options.h"
#include "hash/sha256.h"
#include "hash/target.h"
#include "mining/miner.h"
#include "stratum/stratum.h"
#include "util/hex.h"
#include "util/log.h"
#include "util/printable.h"

namespace {

uint32_t le32(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t be32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The job's coinbase was laid out for the session it arrived in; after a
// subscription that changed extranonce1 or extranonce2_size its
// extranonce2 no longer lies where the session says.
bool job_fits_session(const stratum_ctx *sctx)
{
    const stratum_job &job = sctx->job;
    return job.extranonce2_size == sctx->extranonce2_size &&
           job.extranonce1_size == sctx->extranonce1_size &&
           (job.extranonce1_size == 0 ||
            !memcmp(job.extranonce1, sctx->extranonce1, job.extranonce1_size));
}

}  // namespace

bool stratum_work_in_session(const work *w)
{
    pthread_mutex_lock(&stratum.job_lock);
    const bool same = w->stratum_session == stratum.session_gen;
    pthread_mutex_unlock(&stratum.job_lock);
    return same;
}

bool stratum_gen_work()
{
    stratum_ctx *sctx = &stratum;
    work *w = &g_work;

    pthread_mutex_lock(&sctx->job_lock);
    stratum_job &job = sctx->job;
    if (!job.job_id) {
        pthread_mutex_unlock(&sctx->job_lock);
        return false;
    }
    if (!job_fits_session(sctx)) {
        pthread_mutex_unlock(&sctx->job_lock);
        g_work_time = 0;
        return false;
    }
    size_t xn2_size = job.extranonce2_size;
    char *job_id = strdup(job.job_id);
    unsigned char *xn2 = static_cast<unsigned char *>(malloc(xn2_size ? xn2_size : 1));
    if (!job_id || !xn2) {
        pthread_mutex_unlock(&sctx->job_lock);
        free(job_id);
        free(xn2);
        applog(LOG_ERR, "stratum_gen_work: out of memory");
        return false;
    }
    g_work_gen++;
    free(w->job_id);
    w->job_id = job_id;
    w->stratum_session = sctx->session_gen;
    free(w->extranonce2);
    w->extranonce2 = xn2;
    w->extranonce2_len = xn2_size;
    memcpy(w->extranonce2, job.extranonce2, xn2_size);

    unsigned char merkle_root[64];
    sha256d(merkle_root, job.coinbase, int(job.coinbase_size));
    for (int i = 0; i < job.merkle_count; i++) {
        memcpy(merkle_root + 32, job.merkle_branch[i], 32);
        sha256d(merkle_root, merkle_root, 64);
    }

    // Little-endian counter: consecutive renewals get consecutive values.
    for (size_t i = 0; i < xn2_size && ++job.extranonce2[i] == 0; i++)
        ;

    w->data[0] = le32(job.version);
    for (int i = 0; i < 8; i++)
        w->data[1 + i] = le32(job.prev_hash + 4 * i);
    for (int i = 0; i < 8; i++)
        w->data[9 + i] = be32(merkle_root + 4 * i);
    w->data[17] = le32(job.ntime);
    w->data[18] = le32(job.nbits);
    w->data[19] = 0;
    w->data[20] = 0x80000000;
    for (int i = 21; i < 31; i++)
        w->data[i] = 0;
    w->data[31] = 0x00000280;

    double diff = job.difficulty;
    pthread_mutex_unlock(&sctx->job_lock);

    if (opt_debug) {
        char *xn2_hex = abin2hex(w->extranonce2, w->extranonce2_len);
        applog(LOG_DEBUG, "DEBUG: job_id='%s' extranonce2=%s ntime=%08x", printable(w->job_id).c_str(),
               xn2_hex ? xn2_hex : "", __builtin_bswap32(w->data[17]));
        free(xn2_hex);
    }

    diff_to_target(w->target, opt_algo == ALGO_SCRYPT ? diff / 65536.0 : diff);
    return true;
}
