// JSON-RPC over HTTP (see rpc/json_rpc.h).
//
// One call = one POST on the caller's easy handle. Every option is set
// afresh and the handle is reset before returning, so only libcurl's
// connection cache survives between calls. Announcements found in the
// reply headers (Stratum, long polling) are handed to the threads that act
// on them by pushing the header text onto their queues.
#include "rpc/json_rpc.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/socket.h>

#include "app/options.h"
#include "rpc/json_rpc_internal.h"
#include "util/log.h"
#include "util/printable.h"
#include "util/thread_queue.h"

namespace {

constexpr long rpc_timeout = 30;          // seconds, for every call but long polls
constexpr size_t first_capacity = 16384;  // body buffer without Content-Length
constexpr size_t max_growth = 8388608;    // per step, without Content-Length
// A Content-Length beyond this is not trusted for the first allocation: a
// server (or anything in between) could announce gigabytes and send a few
// bytes. Such a body grows like one without a length, up to the cap.
constexpr size_t max_trusted_length = max_reply_body;

const char user_agent[] = "User-Agent: orehound/2.5.1";

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool name_is(const char *name, size_t len, const char *want)
{
    return strlen(want) == len && !strncasecmp(name, want, len);
}

char *copy_text(const char *p, size_t len)
{
    char *s = static_cast<char *>(malloc(len + 1));
    if (!s)
        return nullptr;
    memcpy(s, p, len);
    s[len] = '\0';
    return s;
}

void replace_text(char **slot, char *s)
{
    free(*slot);
    *slot = s;
}

// The number at num[0..len) is examined when it ends: a plain run of at
// least five digits worth 2^31 or more (or beyond 64 bits) must become a
// real for the JSON parser.
bool needs_real(const char *num, size_t len)
{
    if (len < 5)
        return false;
    uint64_t value = 0;
    bool huge = false;
    for (size_t i = 0; i < len; i++) {
        if (num[i] < '0' || num[i] > '9')
            return false;
        unsigned d = static_cast<unsigned>(num[i] - '0');
        if (!huge) {
            if (value > (static_cast<uint64_t>(INT64_MAX) - d) / 10)
                huge = true;
            else
                value = value * 10 + d;
        }
    }
    return huge || value >= 2147483648ull;
}

bool continues_number(char c)
{
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e';
}

void write_trace_line(char mark, const char *line, size_t len)
{
    fprintf(stderr, "%c %s\n", mark, printable(std::string_view(line, len)).c_str());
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
        out += printable(line);
        if (eol == std::string_view::npos)
            break;
        out += '\n';
        text.remove_prefix(eol + 1);
    }
    return out;
}

// One header line of outgoing headers; credentials are masked, keeping
// the scheme word so the trace still shows which authentication was used.
void write_header_line(char mark, const char *line, size_t len)
{
    const char *colon = static_cast<const char *>(memchr(line, ':', len));
    if (colon) {
        size_t name_len = static_cast<size_t>(colon - line);
        if (name_is(line, name_len, "Authorization") ||
            name_is(line, name_len, "Proxy-Authorization")) {
            const char *p = colon + 1, *end = line + len;
            while (p < end && is_space(*p))
                p++;
            const char *scheme = p;
            while (p < end && !is_space(*p))
                p++;
            fprintf(stderr, "%c %s: %s <hidden>\n", mark, printable(std::string_view(line, name_len)).c_str(),
                    printable(std::string_view(scheme, static_cast<size_t>(p - scheme))).c_str());
            return;
        }
    }
    write_trace_line(mark, line, len);
}

int debug_cb(CURL *, curl_infotype type, char *data, size_t size, void *)
{
    json_rpc_trace(type, data, size);
    return 0;
}

// Said once a run: a pool sends its "X-Stratum" with every reply.
std::atomic<bool> plain_switch_refused{false};

// Stratum and long-poll announcements go to their threads. The texts
// handed over leave the record; the rest stay for the end of the call.
void hand_off(const char *url, response_headers *hdrs)
{
    if (want_stratum && hdrs->stratum_url && stratum_thr_id >= 0 && thr_info) {
        // A configured TLS server decides even for a reply from a long-poll
        // location it named elsewhere.
        const char *server = rpc_url && !strncasecmp(rpc_url, "https://", 8) ? rpc_url : url;
        switch (judge_stratum_switch(server, hdrs->stratum_url)) {
        case stratum_switch::follow:
            have_stratum = true;
            if (tq_push(thr_info[stratum_thr_id].queue, hdrs->stratum_url))
                hdrs->stratum_url = nullptr;
            break;
        case stratum_switch::refuse_plain:
            if (!plain_switch_refused.exchange(true))
                applog(LOG_WARNING, "Refusing the switch from a TLS server to plain-text Stratum at %s",
                       printable(hdrs->stratum_url).c_str());
            break;
        case stratum_switch::ignore:
            break;
        }
    }
    if (!have_longpoll && hdrs->longpoll_path && want_longpoll && !have_gbt && allow_getwork &&
        !have_stratum && longpoll_thr_id >= 0 && thr_info) {
        have_longpoll = true;
        if (tq_push(thr_info[longpoll_thr_id].queue, hdrs->longpoll_path))
            hdrs->longpoll_path = nullptr;
    }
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

// Up to sizeof(failure->message) - 1 bytes of text, fit for the log.
void set_message(rpc_failure *failure, const char *text)
{
    std::string_view raw(text ? text : "");
    std::string shown = printable(raw.substr(0, sizeof(failure->message) - 1));
    // printable() never lengthens a text, so this always fits.
    snprintf(failure->message, sizeof(failure->message), "%s", shown.c_str());
}

}  // namespace

stratum_switch judge_stratum_switch(const char *server_url, const char *value)
{
    if (!strncasecmp(value, "stratum+tcps://", 15))
        return stratum_switch::follow;
    if (strncasecmp(value, "stratum+tcp://", 14))
        return stratum_switch::ignore;
    return server_url && !strncasecmp(server_url, "https://", 8) ? stratum_switch::refuse_plain
                                                                 : stratum_switch::follow;
}

void json_rpc_trace(int type, const char *data, size_t size)
{
    char mark;
    switch (type) {
    case CURLINFO_TEXT: mark = '*'; break;
    case CURLINFO_HEADER_IN: mark = '<'; break;
    case CURLINFO_HEADER_OUT: mark = '>'; break;
    default: return;  // bodies and TLS records are not part of the trace
    }
    pthread_mutex_lock(&applog_lock);
    const char *p = data, *end = data + size;
    while (p < end) {
        const char *eol = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        const char *next = eol ? eol + 1 : end;
        size_t len = static_cast<size_t>((eol ? eol : end) - p);
        if (len && p[len - 1] == '\r')
            len--;
        if (len || type == CURLINFO_TEXT)
            write_header_line(mark, p, len);
        p = next;
    }
    fflush(stderr);
    pthread_mutex_unlock(&applog_lock);
}

size_t all_data_cb(const void *ptr, size_t size, size_t nmemb, void *userdata)
{
    auto *body = static_cast<response_body *>(userdata);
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
        char *grown = static_cast<char *>(realloc(body->bytes, cap));
        if (!grown)
            return 0;
        body->bytes = grown;
        body->capacity = cap;
    }
    if (n)
        memcpy(body->bytes + body->size, ptr, n);
    body->size += n;
    body->bytes[body->size] = '\0';
    return n;
}

size_t resp_hdr_cb(void *ptr, size_t size, size_t nmemb, void *userdata)
{
    auto *hdrs = static_cast<response_headers *>(userdata);
    const size_t n = size * nmemb;
    const char *line = static_cast<const char *>(ptr);

    const char *colon = static_cast<const char *>(memchr(line, ':', n));
    if (!colon || colon == line || colon == line + n - 1)
        return n;
    size_t name_len = static_cast<size_t>(colon - line);
    const char *val = colon + 1, *end = line + n;
    while (val < end && is_space(*val))
        val++;
    while (end > val && is_space(end[-1]))
        end--;
    if (val == end)
        return n;
    size_t val_len = static_cast<size_t>(end - val);

    char **slot = nullptr;
    if (name_is(line, name_len, "X-Long-Polling"))
        slot = &hdrs->longpoll_path;
    else if (name_is(line, name_len, "X-Reject-Reason"))
        slot = &hdrs->reject_reason;
    else if (name_is(line, name_len, "X-Stratum"))
        slot = &hdrs->stratum_url;
    else if (name_is(line, name_len, "Content-Length")) {
        size_t v = 0;
        for (const char *p = val; p < end && *p >= '0' && *p <= '9'; p++) {
            unsigned d = static_cast<unsigned>(*p - '0');
            v = v > (SIZE_MAX - d) / 10 ? SIZE_MAX : v * 10 + d;
        }
        hdrs->content_length = v;
        return n;
    }
    if (slot)
        replace_text(slot, copy_text(val, val_len));  // out of memory: header dropped
    return n;
}

char *rewrite_large_integers(const char *text, size_t len, size_t *out_len)
{
    if (len > (SIZE_MAX - 1) / 2)
        return nullptr;
    char *out = static_cast<char *>(malloc(2 * len + 1));
    if (!out)
        return nullptr;
    size_t o = 0, num_start = 0;
    bool in_string = false, in_number = false;

    for (size_t i = 0; i < len; i++) {
        char c = text[i];
        if (in_number) {
            if (continues_number(c)) {
                out[o++] = c;
                continue;
            }
            in_number = false;
            if (needs_real(out + num_start, o - num_start)) {
                out[o++] = '.';
                out[o++] = '0';
            }
        }
        if (c == '\\') {
            out[o++] = c;
            if (i + 1 == len)
                break;
            out[o++] = text[++i];
            continue;
        }
        if (c == '"')
            in_string = !in_string;
        else if (!in_string && c >= '0' && c <= '9') {
            in_number = true;
            num_start = o;
        }
        out[o++] = c;
    }
    out[o] = '\0';
    if (out_len)
        *out_len = o;
    return out;
}

json_t *json_rpc_parse(const char *body, size_t len)
{
    size_t text_len = 0;
    char *text = rewrite_large_integers(body, len, &text_len);
    if (!text) {
        applog(LOG_ERR, "JSON decode failed(%d): %s", 0, "out of memory");
        return nullptr;
    }
    json_error_t err;
    // The whole body is parsed, so a NUL byte inside it is an error rather
    // than the silent end of the reply.
    json_t *val = json_loadb(text, text_len, 0, &err);
    free(text);
    if (!val)  // jansson quotes the bytes near the fault
        applog(LOG_ERR, "JSON decode failed(%d): %s", err.line, printable(err.text).c_str());
    return val;
}

json_t *json_rpc_judge(json_t *reply, const char *reject_reason, rpc_failure *failure)
{
    json_t *result = json_object_get(reply, "result");
    json_t *error = json_object_get(reply, "error");
    const bool has_error = error && !json_is_null(error);
    if (!result || has_error) {
        if (failure && has_error) {
            failure->rpc_error = true;
            json_t *code = json_object_get(error, "code");
            json_int_t c = json_is_integer(code) ? json_integer_value(code) : 0;
            failure->code = c >= INT32_MIN && c <= INT32_MAX ? static_cast<int>(c) : 0;
            const char *message = json_string_value(json_object_get(error, "message"));
            char *text = message ? nullptr : json_dumps(error, JSON_ENCODE_ANY);
            set_message(failure, message ? message : text);
            free(text);
        } else {
            char *text = error ? json_dumps(error, JSON_INDENT(3) | JSON_ENCODE_ANY) : nullptr;
            applog(LOG_ERR, "JSON-RPC call failed: %s",
                   text ? printable_lines(text).c_str() : "(unknown reason)");
            free(text);
        }
        json_decref(reply);
        return nullptr;
    }
    if (reject_reason) {
        json_t *reason = json_string(reject_reason);
        if (!reason)  // not UTF-8: keep the bytes the server sent
            reason = json_stringn_nocheck(reject_reason, strlen(reject_reason));
        json_object_set_new(reply, "reject-reason", reason);
    }
    return reply;
}

json_t *json_rpc_call(CURL *curl, const char *url, const char *userpass, const char *rpc_req,
                      int *curl_err, int flags, rpc_failure *failure)
{
    response_headers hdrs = {};
    response_body body = {};
    body.headers = &hdrs;
    const bool longpoll = flags & RPC_CALL_LONGPOLL;
    const long timeout = longpoll ? opt_timeout : rpc_timeout;
    char err_text[CURL_ERROR_SIZE] = "";
    json_t *val = nullptr;
    struct curl_slist *headers = nullptr;
    CURLcode rc;
    long status = 0;
    if (failure)
        *failure = {};

    if (opt_protocol) {
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
        // The trace goes through our own writer so that credentials in
        // the request headers never reach the terminal or a log file.
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, debug_cb);
    }
    curl_easy_setopt(curl, CURLOPT_URL, url);
    if (!restrict_protocols(curl)) {
        applog(LOG_ERR, "HTTP request failed: %s", "libcurl cannot be limited to http and https");
        if (curl_err)
            *curl_err = CURLE_UNSUPPORTED_PROTOCOL;
        goto out;
    }
    if (opt_cert)
        curl_easy_setopt(curl, CURLOPT_CAINFO, opt_cert);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, all_data_cb);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, err_text);
    if (opt_redirect)
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, resp_hdr_cb);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &hdrs);
    if (opt_proxy) {
        curl_easy_setopt(curl, CURLOPT_PROXY, opt_proxy);
        curl_easy_setopt(curl, CURLOPT_PROXYTYPE, opt_proxy_type);
    }
    if (userpass) {
        curl_easy_setopt(curl, CURLOPT_USERPWD, userpass);
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
    if (longpoll)
        curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, sockopt_keepalive_cb);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, rpc_req);

    if (opt_protocol)
        applog(LOG_DEBUG, "JSON protocol request:\n%s\n", printable_lines(rpc_req).c_str());

    for (const char *line : {"Content-Type: application/json", user_agent,
                             "X-Mining-Extensions: midstate", "Accept:", "Expect:"}) {
        struct curl_slist *grown = curl_slist_append(headers, line);
        if (!grown) {
            applog(LOG_ERR, "HTTP request failed: %s", "out of memory");
            if (curl_err)
                *curl_err = CURLE_OUT_OF_MEMORY;
            goto out;
        }
        headers = grown;
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    rc = curl_easy_perform(curl);
    if (curl_err)
        *curl_err = static_cast<int>(rc);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (failure)
        failure->http_status = status;
    if (rc != CURLE_OK) {
        bool quiet_404 = (flags & RPC_CALL_404_OK) && status == 404;
        if (body.over_cap)
            applog(LOG_ERR, "HTTP reply refused: body over %zu MiB", max_reply_body >> 20);
        else if (!(longpoll && rc == CURLE_OPERATION_TIMEDOUT) && !quiet_404)
            applog(LOG_ERR, "HTTP request failed: %s",
                   printable(err_text[0] ? err_text : curl_easy_strerror(rc)).c_str());
        if (quiet_404 && curl_err)
            *curl_err = 0;
        goto out;
    }

    hand_off(url, &hdrs);

    if (!body.bytes) {
        applog(LOG_ERR, "Empty data received in json_rpc_call.");
        goto out;
    }
    val = json_rpc_parse(body.bytes, body.size);
    if (!val)
        goto out;
    if (opt_protocol) {
        char *text = json_dumps(val, JSON_INDENT(3));
        applog(LOG_DEBUG, "JSON protocol response:\n%s", text ? printable_lines(text).c_str() : "");
        free(text);
    }
    val = json_rpc_judge(val, hdrs.reject_reason, failure);

out:
    free(body.bytes);
    curl_slist_free_all(headers);
    free(hdrs.longpoll_path);
    free(hdrs.reject_reason);
    free(hdrs.stratum_url);
    curl_easy_reset(curl);
    return val;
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
