// JSON-RPC over HTTP (see net/http_client.h).
//
// One call = one POST on the client's easy handle. Every option is set
// afresh and the handle is reset before returning, so only libcurl's
// connection cache survives between calls. The reply headers that ask
// something of the miner (Stratum, long polling, a reject reason) are
// returned as data: what to do about them is the caller's decision.
#include "net/http_client.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <string_view>
#include <sys/socket.h>

#include "net/curl_trace.h"
#include "net/http_client_internal.h"
#include "util/json_numbers.h"
#include "util/log.h"
#include "util/text.h"
#include "util/printable.h"
#include "util/version.h"

namespace net {

namespace {

constexpr long rpc_timeout = 30;          // seconds, for every call but long polls
constexpr size_t first_capacity = 16384;  // body buffer without Content-Length
constexpr size_t max_growth = 8388608;    // per step, without Content-Length
// A Content-Length beyond this is not trusted for the first allocation: a
// server (or anything in between) could announce gigabytes and send a few
// bytes. Such a body grows like one without a length, up to the cap.
constexpr size_t max_trusted_length = max_reply_body;
// Cut of a JSON-RPC error message kept for the caller (one log line).
constexpr size_t max_message = 255;

const char user_agent[] = "User-Agent: orehound/" OREHOUND_VERSION;

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool name_is(std::string_view name, std::string_view want)
{
    return util::equals_nocase(name, want);
}

// A text laid out in lines by jansson (or a request of ours) for the log:
// each line through printable(), the line breaks kept and a "\r" before
// them dropped. Only for texts whose strings are JSON-escaped, in which
// no server-chosen byte can start a line.
std::string printable_lines(std::string_view text)
{
    std::string out;
    while (!text.empty()) {
        size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out += util::printable(line);
        if (eol == std::string_view::npos)
            break;
        out += '\n';
        text.remove_prefix(eol + 1);
    }
    return out;
}

int debug_cb(CURL *, curl_infotype type, char *data, size_t size, void *)
{
    detail::write_trace(type, std::string_view(data, size), detail::TraceStyle::http);
    return 0;
}

// The credentials go with every request, so no other scheme may be
// reached: not by a server-chosen long-poll location, nor by a redirect.
// False when libcurl refuses the restriction.
bool restrict_protocols(CURL *curl)
{
#if LIBCURL_VERSION_NUM >= 0x075500
    return curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
#else
    const long web = CURLPROTO_HTTP | CURLPROTO_HTTPS;
    return curl_easy_setopt(curl, CURLOPT_PROTOCOLS, web) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, web) == CURLE_OK;
#endif
}

// The parsed reply in the protocol dump (-P).
void log_response(const json_t *val)
{
    if (!util::log_protocol())
        return;
    std::string text = util::json_text(val, JSON_INDENT(3));
    applog(LOG_DEBUG, "JSON protocol response:\n%s", printable_lines(text).c_str());
}

// Up to max_message bytes of text, fit for the log.
std::string failure_message(std::string_view text)
{
    // printable() never lengthens a text.
    return util::printable(text.substr(0, max_message));
}

}  // namespace

namespace detail {

size_t all_data_cb(const void *ptr, size_t size, size_t nmemb, void *userdata)
{
    auto *body = static_cast<ReplyBody *>(userdata);
    if (nmemb && size > SIZE_MAX / nmemb)
        return 0;
    size_t n = size * nmemb;
    if (n > max_reply_body - body->size) {
        body->over_cap = true;
        return 0;
    }
    size_t need = body->size + n + 1;

    if (need > body->capacity) {
        size_t length = body->headers ? body->headers->content_length : 0;
        bool announced = length && length <= max_trusted_length;
        size_t cap;
        if (body->size)
            cap = body->capacity > SIZE_MAX / 2 ? SIZE_MAX : body->capacity * 2;
        else if (announced)
            cap = length + 1;
        else
            cap = first_capacity;
        if (!announced && cap > body->capacity && cap - body->capacity > max_growth)
            cap = body->capacity + max_growth;
        if (cap > max_reply_body + 1)
            cap = max_reply_body + 1;
        if (cap < need)
            cap = need;
        char *grown = static_cast<char *>(std::realloc(body->bytes.get(), cap));
        if (!grown)
            return 0;
        (void)body->bytes.release();
        body->bytes.reset(grown);
        body->capacity = cap;
    }
    if (n)
        memcpy(body->bytes.get() + body->size, ptr, n);
    body->size += n;
    body->bytes.get()[body->size] = '\0';
    return n;
}

size_t resp_hdr_cb(void *ptr, size_t size, size_t nmemb, void *userdata)
{
    auto *capture = static_cast<HeaderCapture *>(userdata);
    const size_t n = size * nmemb;
    std::string_view line(static_cast<const char *>(ptr), n);

    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon == n - 1)
        return n;
    std::string_view name = line.substr(0, colon);
    std::string_view val = line.substr(colon + 1);
    while (!val.empty() && is_space(val.front()))
        val.remove_prefix(1);
    while (!val.empty() && is_space(val.back()))
        val.remove_suffix(1);
    if (val.empty())
        return n;

    ReplyHeaders &h = capture->headers;
    if (name_is(name, "X-Long-Polling"))
        h.x_long_polling.emplace(val);
    else if (name_is(name, "X-Reject-Reason"))
        h.x_reject_reason.emplace(val);
    else if (name_is(name, "X-Stratum"))
        h.x_stratum.emplace(val);
    else if (name_is(name, "Content-Length")) {
        size_t v = 0;
        for (size_t i = 0; i < val.size() && val[i] >= '0' && val[i] <= '9'; i++) {
            unsigned d = static_cast<unsigned>(val[i] - '0');
            v = v > (SIZE_MAX - d) / 10 ? SIZE_MAX : v * 10 + d;
        }
        capture->content_length = v;
    }
    return n;
}

util::JsonPtr parse_reply(std::string_view body, std::string *failure)
{
    std::string text = util::rewrite_large_integers(body);
    json_error_t err;
    // The whole body is parsed, so a NUL byte inside it is an error rather
    // than the silent end of the reply. Only an object or an array is a
    // reply (jansson's default).
    util::JsonPtr val(json_loadb(text.data(), text.size(), 0, &err));
    if (!val && failure)  // jansson quotes the bytes near the fault
        *failure = "JSON decode failed(" + std::to_string(err.line) + "): " + util::printable(err.text);
    return val;
}

util::JsonPtr error_status_reply(long status, std::string_view body)
{
    // Wrong credentials are a refusal of the connection whatever the body.
    if (status == 401 || status == 403 || body.empty())
        return nullptr;
    util::JsonPtr val = parse_reply(body);
    const json_t *error = json_object_get(val.get(), "error");
    if (!error || json_is_null(error))
        return nullptr;
    return val;
}

util::JsonPtr judge_reply(util::JsonPtr reply, RpcFailure &failure)
{
    json_t *result = json_object_get(reply.get(), "result");
    json_t *error = json_object_get(reply.get(), "error");
    const bool has_error = error && !json_is_null(error);
    if (result && !has_error)
        return reply;
    failure.error = has_error ? CallError::rpc : CallError::bad_reply;
    if (has_error) {
        json_t *code = json_object_get(error, "code");
        json_int_t c = json_is_integer(code) ? json_integer_value(code) : 0;
        failure.code = c >= INT32_MIN && c <= INT32_MAX ? static_cast<int>(c) : 0;
        const char *message = json_string_value(json_object_get(error, "message"));
        failure.message = failure_message(message ? std::string(message) : util::json_text(error, JSON_ENCODE_ANY));
    }
    std::string text = error ? util::json_text(error, JSON_INDENT(3) | JSON_ENCODE_ANY) : "";
    failure.text = "JSON-RPC call failed: " + (error && !text.empty() ? printable_lines(text) : "(unknown reason)");
    return nullptr;
}

int sockopt_keepalive_cb(void *, curl_socket_t fd, curlsocktype)
{
    int on = 1;
    int idle = 50;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)))
        return CURL_SOCKOPT_ERROR;
#ifdef __APPLE__
    if (setsockopt(fd, IPPROTO_TCP, TCP_KEEPALIVE, &idle, sizeof(idle)))
        return CURL_SOCKOPT_ERROR;
#else
    if (setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)))
        return CURL_SOCKOPT_ERROR;
#endif
    return CURL_SOCKOPT_OK;
}

}  // namespace detail

struct HttpClient::State {
    ConnectionSettings settings;
    util::CurlPtr curl;
    std::atomic<bool> cancelled{false};
};

namespace {

// libcurl calls it at least about once a second during a transfer, also
// while a long poll waits for its reply.
int xferinfo_cb(void *userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const std::atomic<bool> *>(userdata)->load(std::memory_order_relaxed) ? 1 : 0;
}

}  // namespace

HttpClient::HttpClient(const ConnectionSettings &s) : state_(std::make_unique<State>())
{
    state_->settings = s;
    state_->curl.reset(curl_easy_init());
}

HttpClient::~HttpClient() = default;

bool HttpClient::ok() const
{
    return state_->curl != nullptr;
}

void HttpClient::cancel()
{
    state_->cancelled.store(true, std::memory_order_relaxed);
}

void RpcResult::log_failure() const
{
    if (!failure.text.empty())
        applog(LOG_ERR, "%s", failure.text.c_str());
}

namespace {

// A failure before or outside the transfer.
void fail(RpcFailure &f, CallError error, CURLcode curl_code, std::string text)
{
    f.error = error;
    f.curl_code = static_cast<int>(curl_code);
    f.text = std::move(text);
}

}  // namespace

RpcResult HttpClient::call(const std::string &url, const std::string &userpass, const std::string &request,
                           CallKind kind)
{
    RpcResult r;
    const ConnectionSettings &cfg = state_->settings;
    CURL *curl = state_->curl.get();
    if (!curl) {
        fail(r.failure, CallError::transport, CURLE_FAILED_INIT, "CURL initialization failed");
        return r;
    }
    if (state_->cancelled.load(std::memory_order_relaxed)) {
        fail(r.failure, CallError::cancelled, CURLE_ABORTED_BY_CALLBACK, "");
        return r;
    }
    // Every option is set afresh for this call; only the connection cache
    // is kept afterwards.
    struct Reset {
        CURL *curl;
        ~Reset() { curl_easy_reset(curl); }
    } reset{curl};

    detail::HeaderCapture hdrs;
    detail::ReplyBody body;
    body.headers = &hdrs;
    const bool longpoll = kind == CallKind::long_poll;
    const long timeout = longpoll ? cfg.timeout : rpc_timeout;
    char err_text[CURL_ERROR_SIZE] = "";
    const bool protocol = util::log_protocol();

    if (protocol) {
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
        // The trace goes through our own writer so that credentials in
        // the request headers never reach the terminal or a log file.
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, debug_cb);
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (!restrict_protocols(curl)) {
        fail(r.failure, CallError::transport, CURLE_UNSUPPORTED_PROTOCOL,
             "HTTP request failed: libcurl cannot be limited to http and https");
        return r;
    }
    if (!cfg.cert.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, cfg.cert.c_str());
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    // An error status is judged here, after its body: a node sends its
    // JSON-RPC errors with one.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, detail::all_data_cb);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, err_text);
    if (cfg.redirect)
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, detail::resp_hdr_cb);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &hdrs);
    if (!cfg.proxy.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXY, cfg.proxy.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYTYPE, cfg.proxy_type);
    }
    if (!userpass.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERPWD, userpass.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
    if (longpoll)
        curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, detail::sockopt_keepalive_cb);
    // cancel() is seen here, also while a long poll waits for its reply.
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, xferinfo_cb);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state_->cancelled);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.c_str());

    if (protocol)
        applog(LOG_DEBUG, "JSON protocol request:\n%s\n", printable_lines(request).c_str());

    util::CurlSlistPtr headers;
    for (const char *line : {"Content-Type: application/json", user_agent, "X-Mining-Extensions: midstate",
                             "Accept:", "Expect:"}) {
        curl_slist *grown = curl_slist_append(headers.get(), line);
        if (!grown) {
            fail(r.failure, CallError::transport, CURLE_OUT_OF_MEMORY, "HTTP request failed: out of memory");
            return r;
        }
        if (!headers)  // later appends return the same head
            headers.reset(grown);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());

    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    r.failure.curl_code = static_cast<int>(rc);
    r.failure.http_status = status;
    r.headers = std::move(hdrs.headers);
    if (rc != CURLE_OK) {
        RpcFailure &f = r.failure;
        if (body.over_cap) {
            f.error = CallError::too_large;
            f.text = "HTTP reply refused: body over " + std::to_string(max_reply_body >> 20) + " MiB";
        } else if (rc == CURLE_ABORTED_BY_CALLBACK && state_->cancelled.load(std::memory_order_relaxed)) {
            f.error = CallError::cancelled;
        } else {
            f.error = rc == CURLE_OPERATION_TIMEDOUT ? CallError::timed_out : CallError::transport;
            f.text = "HTTP request failed: " + util::printable(err_text[0] ? err_text : curl_easy_strerror(rc));
        }
        return r;
    }

    if (status >= 400) {
        util::JsonPtr val = detail::error_status_reply(status, body.text());
        if (!val) {
            fail(r.failure, CallError::http_status, CURLE_HTTP_RETURNED_ERROR,
                 "HTTP request failed: The requested URL returned error: " + std::to_string(status));
            return r;
        }
        log_response(val.get());
        r.reply = detail::judge_reply(std::move(val), r.failure);
        return r;
    }
    if (!body.bytes) {
        r.failure.error = CallError::bad_reply;
        r.failure.text = "Empty data received in json_rpc_call.";
        return r;
    }
    util::JsonPtr val = detail::parse_reply(body.text(), &r.failure.text);
    if (!val) {
        r.failure.error = CallError::bad_reply;
        return r;
    }
    log_response(val.get());
    r.reply = detail::judge_reply(std::move(val), r.failure);
    return r;
}

}  // namespace net
