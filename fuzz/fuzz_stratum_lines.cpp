// Line framing of stratum_recv_line: received text in the buffer is cut
// into lines until none is left. Without a connection the socket is
// never touched; text without a newline ends the loop there.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "stratum/stratum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static stratum_ctx *sctx = [] {
        auto *s = static_cast<stratum_ctx *>(calloc(1, sizeof(stratum_ctx)));
        pthread_mutex_init(&s->conn_lock, nullptr);
        pthread_mutex_init(&s->job_lock, nullptr);
        return s;
    }();
    size_t len = strnlen(reinterpret_cast<const char *>(data), size);
    size_t cap = (len + 1 + 2048) / 2048 * 2048;
    char *buf = static_cast<char *>(realloc(sctx->recv_buf, cap));
    if (!buf)
        return 0;
    sctx->recv_buf = buf;
    sctx->recv_buf_size = cap;
    memcpy(buf, data, len);
    buf[len] = '\0';
    size_t total = 0;
    while (char *line = stratum_recv_line(sctx)) {
        size_t n = strlen(line);
        if (memchr(line, '\n', n) || n == 0)
            abort();
        total += n;
        free(line);
        if (total > len)
            abort();
    }
    return 0;
}
