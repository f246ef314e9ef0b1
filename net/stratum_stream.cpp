// The Stratum connection: libcurl in connect-only mode carries one TCP
// (or TLS) stream on which lines of JSON text travel.
//
// The stream's lock guards the handle, the socket and the receive buffer
// against the senders (the work I/O thread sends "mining.submit"). The
// reader takes the lock around each single receive call and never while it
// waits in poll(), so a sender is never held up by a waiting reader and a
// send never overlaps a receive on the same TLS stream (which TLS does not
// allow).
#include "net/stratum_stream.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <poll.h>

#include "net/curl_trace.h"
#include "net/http_client_internal.h"
#include "net/stratum_stream_internal.h"
#include "util/clock.h"
#include "util/curl.h"
#include "util/log.h"
#include "util/text.h"
#include "util/printable.h"

namespace net {

namespace {

constexpr size_t chunk_size = 2048;             // one receive, on the stack
constexpr size_t recv_size = chunk_size - 4;    // so the chunk stays NUL-terminated
constexpr double first_data_wait = 60;          // seconds for the first piece of a line
constexpr double piece_wait = 1;                // seconds between pieces of a line
constexpr long connect_timeout = 30;            // seconds
// A wait is cut into slices of this many milliseconds, so that cancel()
// is seen soon.
constexpr int wait_slice_ms = 250;

enum class Recv { data, again, closed, error };

// libcurl's verbose trace of the connection set-up (a proxy's reply, the
// certificate names), without payload bytes: the authorization request
// carries the password.
int trace_cb(CURL *, curl_infotype type, char *data, size_t size, void *)
{
    detail::write_trace(type, std::string_view(data, size), detail::TraceStyle::proxy_setup);
    return 0;
}

int xferinfo_cb(void *userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const std::atomic<bool> *>(userdata)->load(std::memory_order_relaxed) ? 1 : 0;
}

}  // namespace

namespace detail {

std::string stratum_connect_url(std::string_view url)
{
    return "http" + std::string(url.size() > 11 ? url.substr(11) : std::string_view());
}

void LineBuffer::append_chunk(const char *chunk, size_t n)
{
    text_.append(chunk, strnlen(chunk, n));
}

bool LineBuffer::drop_blank_lines()
{
    size_t skip = 0;
    for (;;) {
        size_t cr = skip;
        while (cr < text_.size() && text_[cr] == '\r')
            cr++;
        if (cr == text_.size() || text_[cr] != '\n')
            break;
        skip = cr + 1;
    }
    text_.erase(0, skip);
    return skip != 0;
}

std::string LineBuffer::take_line()
{
    size_t nl = text_.find('\n');
    size_t len = nl == std::string::npos ? text_.size() : nl;
    std::string line = text_.substr(0, len);
    text_.erase(0, nl == std::string::npos ? len : nl + 1);
    return line;
}

}  // namespace detail

struct StratumStream::State {
    ConnectionSettings settings;
    std::atomic<bool> cancelled{false};

    mutable std::mutex lock;  // guards what follows
    util::CurlPtr curl;       // null: no connection
    int fd = -1;              // the connection's socket
    bool open = false;        // the session on this connection takes shares
    detail::LineBuffer buf;   // received text not yet taken as lines

    bool is_cancelled() const { return cancelled.load(std::memory_order_relaxed); }

    // One receive call of at most recv_size bytes under the lock; data is
    // appended to buf up to its first zero byte.
    Recv recv_chunk()
    {
        char chunk[chunk_size] = {};
        size_t n = 0;
        std::lock_guard g(lock);
        if (!curl)
            return Recv::error;
        CURLcode rc = curl_easy_recv(curl.get(), chunk, recv_size, &n);
        if (rc == CURLE_AGAIN)
            return Recv::again;
        if (rc != CURLE_OK)
            return Recv::error;
        if (n == 0)
            return Recv::closed;
        buf.append_chunk(chunk, n);
        return Recv::data;
    }

    // Waits until the socket is ready for events, at most seconds, without
    // the lock (only the reader thread connects and disconnects); >0 ready,
    // 0 timed out or cancelled, <0 error.
    int wait_fd(short events, double seconds) const
    {
        int fd;
        {
            std::lock_guard g(lock);
            fd = this->fd;
        }
        if (fd < 0)
            return -1;
        double deadline = util::mono_time() + seconds;
        for (;;) {
            if (is_cancelled())
                return 0;
            double left = deadline - util::mono_time();
            int ms = left > 0 ? static_cast<int>(std::ceil(left * 1000)) : 0;
            pollfd p = {fd, events, 0};
            int r = poll(&p, 1, ms < wait_slice_ms ? ms : wait_slice_ms);
            if (r != 0 || ms <= wait_slice_ms)
                return r;
        }
    }
};

StratumStream::StratumStream(const ConnectionSettings &s) : state_(std::make_unique<State>())
{
    state_->settings = s;
}

StratumStream::~StratumStream() = default;

bool StratumStream::connect(const std::string &url)
{
    State &st = *state_;
    disconnect();
    if (st.is_cancelled())
        return false;
    util::CurlPtr curl(curl_easy_init());
    if (!curl) {
        applog(LOG_ERR, "CURL initialization failed");
        return false;
    }
    CURL *c = curl.get();
    const ConnectionSettings &cfg = st.settings;
    const std::string connect_url = detail::stratum_connect_url(url);
    char error_text[CURL_ERROR_SIZE] = "";

    const bool protocol = util::log_protocol();
    if (protocol) {
        curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, trace_cb);
    }
    curl_easy_setopt(c, CURLOPT_URL, connect_url.c_str());
    if (!cfg.cert.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, cfg.cert.c_str());
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, connect_timeout);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TCP_NODELAY, 1L);
    if (!cfg.proxy.empty()) {
        curl_easy_setopt(c, CURLOPT_PROXY, cfg.proxy.c_str());
        curl_easy_setopt(c, CURLOPT_PROXYTYPE, cfg.proxy_type);
    }
    curl_easy_setopt(c, CURLOPT_HTTPPROXYTUNNEL, 1L);
    curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, detail::sockopt_keepalive_cb);
    curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
    // cancel() is seen while the connection is made (a proxy or TLS peer
    // may take up to the connect time-out).
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, xferinfo_cb);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &st.cancelled);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    CURLcode rc = curl_easy_perform(c);
    // The error buffer is this call's: later receives must not write there.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    if (rc != CURLE_OK) {
        // libcurl's text names the host, which a reconnection request chose.
        if (!(rc == CURLE_ABORTED_BY_CALLBACK && st.is_cancelled()))
            applog(LOG_ERR, "Stratum connection failed: %s",
                   util::printable(error_text[0] ? error_text : curl_easy_strerror(rc)).c_str());
        return false;
    }
    curl_socket_t sock = CURL_SOCKET_BAD;
    curl_easy_getinfo(c, CURLINFO_ACTIVESOCKET, &sock);
    // The trace is for the connection set-up; each later receive would
    // only add a line of libcurl's internals (the lines themselves are
    // dumped by the send and receive calls).
    if (protocol)
        curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);

    std::lock_guard g(st.lock);
    st.curl = std::move(curl);
    st.fd = static_cast<int>(sock);
    st.open = false;
    st.buf.clear();
    return true;
}

void StratumStream::disconnect()
{
    State &st = *state_;
    std::lock_guard g(st.lock);
    if (st.curl) {
        st.curl.reset();
        st.fd = -1;
        st.buf.clear();
    }
    st.open = false;
}

void StratumStream::open_session()
{
    std::lock_guard g(state_->lock);
    state_->open = state_->curl != nullptr;
}

bool StratumStream::session_open() const
{
    std::lock_guard g(state_->lock);
    return state_->open;
}

bool StratumStream::connected() const
{
    std::lock_guard g(state_->lock);
    return state_->curl != nullptr;
}

void StratumStream::cancel()
{
    state_->cancelled.store(true, std::memory_order_relaxed);
}

bool StratumStream::send_line(std::string_view s)
{
    return send_line_as(s, s);
}

bool StratumStream::send_line_as(std::string_view s, std::string_view shown)
{
    return send(s, shown, Reach::any);
}

bool StratumStream::send_in_session(std::string_view s)
{
    return send(s, s, Reach::open_session);
}

bool StratumStream::send(std::string_view s, std::string_view shown, Reach reach)
{
    if (util::log_protocol())
        applog(LOG_DEBUG, "> %s", util::printable(shown).c_str());

    std::string line;
    line.reserve(s.size() + 1);
    line.append(s);
    line += '\n';

    State &st = *state_;
    std::lock_guard g(st.lock);
    if (!st.curl || (reach == Reach::open_session && !st.open))
        return false;
    size_t sent = 0;
    while (sent < line.size()) {
        // Not writable at once: the connection is stuck or gone, and a
        // sender must not wait here with the lock held.
        pollfd p = {st.fd, POLLOUT, 0};
        if (st.fd < 0 || poll(&p, 1, 0) < 1)
            return false;
        size_t n = 0;
        CURLcode rc = curl_easy_send(st.curl.get(), line.data() + sent, line.size() - sent, &n);
        if (rc == CURLE_AGAIN)
            n = 0;
        else if (rc != CURLE_OK)
            return false;
        sent += n;
    }
    return true;
}

bool StratumStream::wait_readable(int timeout_seconds)
{
    State &st = *state_;
    // Blank lines are no input, but they are a sign of life: the wait
    // starts again after them.
    double deadline = util::mono_time() + timeout_seconds;
    for (;;) {
        {
            std::lock_guard g(st.lock);
            st.buf.drop_blank_lines();
            if (!st.buf.empty())
                return true;
            if (!st.curl)
                return false;
        }
        if (st.is_cancelled())
            return false;
        // A TLS layer may hold decrypted bytes that poll() cannot see, so
        // ask the stream itself first; a closed or broken stream counts as
        // input too, for recv_line to report.
        Recv r = st.recv_chunk();
        if (r == Recv::data) {
            deadline = util::mono_time() + timeout_seconds;
            continue;
        }
        if (r != Recv::again)
            return true;
        double left = deadline - util::mono_time();
        if (st.wait_fd(POLLIN, left > 0 ? left : 0) <= 0)
            return false;
    }
}

std::optional<std::string> StratumStream::recv_line()
{
    State &st = *state_;
    // Waits at most 60 seconds for the first piece of a line and 1 second
    // between pieces; blank lines are dropped and the wait for a line
    // starts again after them. A line still without its newline after 60
    // seconds is taken as it is. Only received bytes are pieces: a TLS
    // record that carries none (a session ticket) does not start the
    // one-second rule.
    double start = util::mono_time();
    bool piece = false;  // a piece of this line arrived in this call
    for (;;) {
        {
            std::lock_guard g(st.lock);
            if (st.buf.drop_blank_lines() && st.buf.empty()) {
                start = util::mono_time();
                piece = false;
            }
            if (st.buf.has_line())
                break;
        }
        if (st.is_cancelled())
            return std::nullopt;
        // Try the stream before waiting on the socket: bytes that TLS has
        // already decrypted leave the socket quiet.
        Recv r = st.recv_chunk();
        if (r == Recv::data) {
            piece = true;
            std::lock_guard g(st.lock);
            if (util::mono_time() - start >= first_data_wait && !st.buf.empty() &&
                !st.buf.has_line())
                break;
            continue;
        }
        if (r == Recv::again) {
            double wait = piece ? piece_wait : start + first_data_wait - util::mono_time();
            if (wait > 0 && st.wait_fd(POLLIN, wait) >= 1)
                continue;
            if (st.is_cancelled())
                return std::nullopt;
        }
        applog(LOG_ERR, r == Recv::again && !piece ? "stratum_recv_line timed out" : "stratum_recv_line failed");
        return std::nullopt;
    }

    std::string line;
    {
        std::lock_guard g(st.lock);
        line = st.buf.take_line();
    }
    if (util::log_protocol())
        applog(LOG_DEBUG, "< %s", util::printable(line).c_str());
    return line;
}

}  // namespace net
