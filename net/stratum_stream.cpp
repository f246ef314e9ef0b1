// The Stratum connection: libcurl in connect-only mode carries one TCP
// (or TLS) stream on which lines of JSON text travel.
//
// conn_lock guards the handle, the socket and the receive buffer against
// the work I/O thread, which only ever sends. The Stratum thread receives;
// it takes the lock around each single receive call and never while it
// waits in select(), so a sender is never held up by a waiting receiver
// and a send never overlaps a receive on the same TLS stream.
#include "stratum/stratum.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <sys/select.h>

#include "app/options.h"
#include "rpc/json_rpc.h"
#include "util/log.h"
#include "util/printable.h"

stratum_ctx stratum;

namespace {

constexpr size_t RBUFSIZE = 2048;
constexpr size_t RECVSIZE = RBUFSIZE - 4;

// select() on one descriptor; >0 ready, 0 timed out, <0 error. Descriptors
// beyond FD_SETSIZE cannot be put in an fd_set and count as an error.
int wait_fd(int fd, bool for_write, int seconds)
{
    if (fd < 0 || fd >= FD_SETSIZE)
        return -1;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    struct timeval tv = {seconds, 0};
    return select(fd + 1, for_write ? nullptr : &set, for_write ? &set : nullptr,
                  nullptr, &tv);
}

void recv_buf_clear(stratum_ctx *sctx)
{
    if (sctx->recv_buf)
        sctx->recv_buf[0] = '\0';
}

// Appends n bytes of text; grows the buffer in 2048-byte steps so that
// the text and its NUL always fit. False when memory runs out (the
// buffer is then unchanged).
bool recv_buf_append(stratum_ctx *sctx, const char *s, size_t n)
{
    size_t old = strlen(sctx->recv_buf);
    if (old + n + 1 >= sctx->recv_buf_size) {
        size_t newlen = (old + n + 1 + RBUFSIZE) / RBUFSIZE * RBUFSIZE;
        char *p = static_cast<char *>(realloc(sctx->recv_buf, newlen));
        if (!p)
            return false;
        sctx->recv_buf = p;
        sctx->recv_buf_size = newlen;
    }
    memcpy(sctx->recv_buf + old, s, n);
    sctx->recv_buf[old + n] = '\0';
    return true;
}

// Drops the blank lines ("\n", "\r\n") at the start of the buffer: some
// pools send them as keep-alives or end their lines with "\n\n". True
// when anything was dropped.
bool drop_blank_lines(stratum_ctx *sctx)
{
    char *buf = sctx->recv_buf;
    size_t skip = 0;
    for (;;) {
        size_t cr = strspn(buf + skip, "\r");
        if (buf[skip + cr] != '\n')
            break;
        skip += cr + 1;
    }
    if (skip)
        memmove(buf, buf + skip, strlen(buf + skip) + 1);
    return skip != 0;
}

enum recv_result { RECV_DATA, RECV_AGAIN, RECV_CLOSED, RECV_ERROR };

// One receive call of at most 2044 bytes under conn_lock; data is
// appended to recv_buf up to its first zero byte.
recv_result recv_chunk(stratum_ctx *sctx)
{
    char chunk[RBUFSIZE];
    memset(chunk, 0, sizeof(chunk));
    size_t n = 0;
    pthread_mutex_lock(&sctx->conn_lock);
    CURLcode rc = sctx->curl_handle
                      ? curl_easy_recv(sctx->curl_handle, chunk, RECVSIZE, &n)
                      : CURLE_UNSUPPORTED_PROTOCOL;
    pthread_mutex_unlock(&sctx->conn_lock);
    if (rc == CURLE_AGAIN)
        return RECV_AGAIN;
    if (rc != CURLE_OK)
        return RECV_ERROR;
    if (n == 0)
        return RECV_CLOSED;
    if (!recv_buf_append(sctx, chunk, strlen(chunk)))
        return RECV_ERROR;
    return RECV_DATA;
}

// libcurl's verbose trace, written like its own but with the value of a
// Proxy-Authorization header masked and no payload bytes at all (the
// authorization line carries the password).
int trace_cb(CURL *, curl_infotype type, char *data, size_t size, void *)
{
    const char *prefix;
    switch (type) {
    case CURLINFO_TEXT: prefix = "* "; break;
    case CURLINFO_HEADER_IN: prefix = "< "; break;
    case CURLINFO_HEADER_OUT: prefix = "> "; break;
    default: return 0;
    }
    pthread_mutex_lock(&applog_lock);
    size_t pos = 0;
    while (pos < size) {
        size_t end = pos;
        while (end < size && data[end] != '\n')
            end++;
        size_t len = end - pos;
        const char *line = data + pos;
        if (len > 0 && line[len - 1] == '\r')
            len--;
        static const char secret[] = "Proxy-Authorization:";
        fputs(prefix, stderr);
        if (type == CURLINFO_HEADER_OUT && len >= sizeof(secret) - 1 &&
            strncasecmp(line, secret, sizeof(secret) - 1) == 0)
            fprintf(stderr, "%s <masked>\n", secret);
        else  // proxy replies and certificate names are the peers' words
            fprintf(stderr, "%s\n", printable(std::string_view(line, len)).c_str());
        pos = end + 1;
    }
    fflush(stderr);
    pthread_mutex_unlock(&applog_lock);
    return 0;
}

}  // namespace

bool stratum_connect(stratum_ctx *sctx, const char *url)
{
    pthread_mutex_lock(&sctx->conn_lock);
    if (sctx->curl_handle) {
        curl_easy_cleanup(sctx->curl_handle);
        sctx->curl_handle = nullptr;
    }
    CURL *curl = curl_easy_init();
    if (!curl) {
        applog(LOG_ERR, "CURL initialization failed");
        pthread_mutex_unlock(&sctx->conn_lock);
        return false;
    }
    if (!sctx->recv_buf) {
        sctx->recv_buf = static_cast<char *>(calloc(1, RBUFSIZE));
        if (!sctx->recv_buf) {
            applog(LOG_ERR, "Stratum connection failed: out of memory");
            curl_easy_cleanup(curl);
            pthread_mutex_unlock(&sctx->conn_lock);
            return false;
        }
        sctx->recv_buf_size = RBUFSIZE;
    }
    sctx->recv_buf[0] = '\0';
    pthread_mutex_unlock(&sctx->conn_lock);

    if (url != sctx->url) {
        char *copy = strdup(url);
        if (!copy) {
            curl_easy_cleanup(curl);
            return false;
        }
        free(sctx->url);
        sctx->url = copy;
    }
    // "stratum+tcp" (11 characters, any case) becomes "http", so that
    // "stratum+tcps://" turns into "https://" and libcurl does the TLS.
    free(sctx->connect_url);
    size_t len = strlen(sctx->url);
    sctx->connect_url = static_cast<char *>(malloc(len + 8));
    if (!sctx->connect_url) {
        curl_easy_cleanup(curl);
        return false;
    }
    snprintf(sctx->connect_url, len + 8, "http%s", len > 11 ? sctx->url + 11 : "");

    if (opt_protocol) {
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, trace_cb);
    }
    curl_easy_setopt(curl, CURLOPT_URL, sctx->connect_url);
    if (opt_cert)
        curl_easy_setopt(curl, CURLOPT_CAINFO, opt_cert);
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    sctx->error_text[0] = '\0';
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, sctx->error_text);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    if (opt_proxy) {
        curl_easy_setopt(curl, CURLOPT_PROXY, opt_proxy);
        curl_easy_setopt(curl, CURLOPT_PROXYTYPE, opt_proxy_type);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, sockopt_keepalive_cb);
    curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);

    CURLcode rc = curl_easy_perform(curl);
    if (rc != CURLE_OK) {
        // libcurl's text names the host, which a reconnection request chose.
        applog(LOG_ERR, "Stratum connection failed: %s",
               printable(sctx->error_text[0] ? sctx->error_text : curl_easy_strerror(rc)).c_str());
        curl_easy_cleanup(curl);
        return false;
    }
    curl_socket_t sock = CURL_SOCKET_BAD;
    curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &sock);
    // The trace is for the connection set-up; each later receive would
    // only add a line of libcurl's internals (the lines themselves are
    // dumped by the send and receive calls).
    if (opt_protocol)
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);

    pthread_mutex_lock(&sctx->conn_lock);
    sctx->curl_handle = curl;
    sctx->socket_fd = int(sock);
    pthread_mutex_unlock(&sctx->conn_lock);
    return true;
}

void stratum_disconnect(stratum_ctx *sctx)
{
    pthread_mutex_lock(&sctx->conn_lock);
    if (sctx->curl_handle) {
        curl_easy_cleanup(sctx->curl_handle);
        sctx->curl_handle = nullptr;
        recv_buf_clear(sctx);
    }
    pthread_mutex_unlock(&sctx->conn_lock);
}

bool stratum_send_line_as(stratum_ctx *sctx, const char *s, const char *shown)
{
    if (opt_protocol)
        applog(LOG_DEBUG, "> %s", printable(shown).c_str());

    size_t len = strlen(s);
    char *line = static_cast<char *>(malloc(len + 1));
    if (!line)
        return false;
    memcpy(line, s, len);
    line[len++] = '\n';

    bool ok = true;
    size_t sent = 0;
    pthread_mutex_lock(&sctx->conn_lock);
    if (!sctx->curl_handle)
        ok = false;
    while (ok && sent < len) {
        if (wait_fd(sctx->socket_fd, true, 0) < 1) {
            ok = false;
            break;
        }
        size_t n = 0;
        CURLcode rc = curl_easy_send(sctx->curl_handle, line + sent, len - sent, &n);
        if (rc == CURLE_AGAIN)
            n = 0;
        else if (rc != CURLE_OK)
            ok = false;
        sent += n;
    }
    pthread_mutex_unlock(&sctx->conn_lock);
    free(line);
    return ok;
}

bool stratum_send_line(stratum_ctx *sctx, const char *s)
{
    return stratum_send_line_as(sctx, s, s);
}

bool stratum_socket_full(stratum_ctx *sctx, int timeout)
{
    // Blank lines are no input, but they are a sign of life: the wait
    // starts again after them.
    time_t deadline = time(nullptr) + timeout;
    for (;;) {
        if (sctx->recv_buf) {
            drop_blank_lines(sctx);
            if (sctx->recv_buf[0])
                return true;
        }
        // A TLS layer may hold decrypted bytes that select() cannot see, so
        // ask the stream itself first; a closed or broken stream counts as
        // input too, for stratum_recv_line to report.
        if (!sctx->curl_handle)
            return false;
        if (sctx->recv_buf) {
            recv_result r = recv_chunk(sctx);
            if (r == RECV_DATA) {
                deadline = time(nullptr) + timeout;
                continue;
            }
            if (r != RECV_AGAIN)
                return true;
        }
        time_t now = time(nullptr);
        if (wait_fd(sctx->socket_fd, false, deadline > now ? int(deadline - now) : 0) <= 0)
            return false;
        if (!sctx->recv_buf)
            return true;
    }
}

char *stratum_recv_line(stratum_ctx *sctx)
{
    if (!sctx->recv_buf)
        return nullptr;
    // Waits at most 60 seconds for the first piece of a line and 1 second
    // between pieces; blank lines are dropped and the wait for a line
    // starts again after them. A line still without its newline after 60
    // seconds is taken as it is.
    time_t start = time(nullptr);
    int wait = 60;
    for (;;) {
        if (drop_blank_lines(sctx) && !sctx->recv_buf[0]) {
            start = time(nullptr);
            wait = 60;
        }
        if (strchr(sctx->recv_buf, '\n'))
            break;
        // Try the stream before waiting on the socket: bytes that TLS has
        // already decrypted leave the socket quiet.
        recv_result r = recv_chunk(sctx);
        if (r == RECV_DATA) {
            wait = 1;
            if (time(nullptr) - start >= 60 && sctx->recv_buf[0] && !strchr(sctx->recv_buf, '\n'))
                break;
            continue;
        }
        if (r == RECV_AGAIN && wait_fd(sctx->socket_fd, false, wait) >= 1) {
            wait = 1;
            continue;
        }
        applog(LOG_ERR, r == RECV_AGAIN && wait == 60 ? "stratum_recv_line timed out" : "stratum_recv_line failed");
        return nullptr;
    }

    char *buf = sctx->recv_buf;
    char *nl = strchr(buf, '\n');
    size_t len = nl ? size_t(nl - buf) : strlen(buf);
    char *line = static_cast<char *>(malloc(len + 1));
    if (!line) {
        applog(LOG_ERR, "stratum_recv_line failed");
        return nullptr;
    }
    memcpy(line, buf, len);
    line[len] = '\0';
    char *rest = nl ? nl + 1 : buf + len;
    memmove(buf, rest, strlen(rest) + 1);

    if (opt_protocol)
        applog(LOG_DEBUG, "< %s", printable(line).c_str());
    return line;
}
