// JSON-RPC over HTTP (see rpc/json_rpc.h).
//
// One call = one POST on the caller's easy handle. Every option is set
// afresh and the handle is reset before returning, so only libcurl's
// connection cache survives between calls. Announcements found in the
// reply headers (Stratum, long polling) are handed to the threads that act
// on them by pushing the header text onto their queues.
#include "rpc/json_rpc.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>

#include "app/options.h"
#include "rpc/json_rpc_internal.h"
#include "util/log.h"
#include "util/thread_queue.h"

namespace {

// Turns one request text into a parsed JSON reply that the caller owns, or null. While the
// transfer runs, libcurl calls back into this code: the header callback fills a response_headers
// record, and the body callback grows a buffer whose first size may come from the length in that
// record, which works because headers arrive before the body. Once the transfer succeeds, the
// announcements are passed on first, then the body has its large integers rewritten, is parsed,
// and is judged for an error member. Both records live on the stack of the call, so the handle
// must not keep pointers to them afterwards.
constexpr long rpc_timeout = 30;          // seconds, for every call but long polls
constexpr size_t first_capacity = 16384;  // body buffer without Content-Length
constexpr size_t max_growth = 8388608;    // per step, without Content-Length
// A Content-Length beyond this is not trusted for the first allocation: a
// server (or anything in between) could announce gigabytes and send a few
// bytes. Such a body grows like one without a length.
constexpr size_t max_trusted_length = 64u << 20;

// A complete header line, appended as it stands to the request's header list.
const char user_agent[] = "User-Agent: orehound/2.5.1";

// Compares plain characters because header bytes may be negative as char, which isspace() does not
// accept, and so that the locale has no influence.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The name is a slice of a header line without a terminator. Comparing lengths first keeps a mere
// prefix from matching: "X-Strat" is not "X-Stratum".
bool name_is(const char *name, size_t len, const char *want)
{
    return strlen(want) == len && !strncasecmp(name, want, len);
}

// Header text from libcurl has no terminator and is gone after the callback, hence the copy. It
// comes from malloc because its owners release it with free(); null means out of memory.
char *copy_text(const char *p, size_t len)
{
    char *s = static_cast<char *>(malloc(len + 1));
    if (!s)
        return nullptr;
    memcpy(s, p, len);
    s[len] = '\0';
    return s;
}

// Takes ownership of s, which may be null. When a header repeats, the last value replaces the
// earlier one without leaking it.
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
    // Four digits cannot reach 2^31, so short numbers skip the scan.
    if (len < 5)
        return false;
    uint64_t value = 0;
    bool huge = false;
    for (size_t i = 0; i < len; i++) {
        // A sign, point or exponent inside the run means it is not a plain integer, so the text
        // stays as it is.
        if (num[i] < '0' || num[i] > '9')
            return false;
        unsigned d = static_cast<unsigned>(num[i] - '0');
        if (!huge) {
            // Tests before multiplying, so value never passes INT64_MAX: 9223372036854775807 still
            // fits, while a last digit of 8 sets huge. The loop goes on after that, since a later
            // '.' or 'e' must still give false.
            if (value > (static_cast<uint64_t>(INT64_MAX) - d) / 10)
                huge = true;
            else
                value = value * 10 + d;
        }
    }
    // 2147483647 stays an integer; 2147483648 becomes a real.
    return huge || value >= 2147483648ull;
}

bool continues_number(char c)
{
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e';
}

void write_trace_line(char mark, const char *line, size_t len)
{
    fprintf(stderr, "%c %.*s\n", mark, static_cast<int>(len), line);
}

// One header line of outgoing headers; credentials are masked, keeping
// the scheme word so the trace still shows which authentication was used.
void write_header_line(char mark, const char *line, size_t len)
{
    // Outgoing "Authorization: Basic abc" is printed as "> Authorization: Basic <hidden>". Lines
    // without a colon, such as the request line, are printed whole below.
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
            fprintf(stderr, "%c %.*s: %.*s <hidden>\n", mark, static_cast<int>(name_len), line,
                    static_cast<int>(p - scheme), scheme);
            return;
        }
    }
    write_trace_line(mark, line, len);
}

// Adapter to libcurl's callback signature; libcurl expects 0 from it.
int debug_cb(CURL *, curl_infotype type, char *data, size_t size, void *)
{
    json_rpc_trace(type, data, size);
    return 0;
}

// Stratum and long-poll announcements go to their threads. The texts
// handed over leave the record; the rest stay for the end of the call.
void hand_off(response_headers *hdrs)
{
    if (want_stratum && hdrs->stratum_url && !strncasecmp(hdrs->stratum_url, "stratum+tcp://", 14) &&
        stratum_thr_id >= 0 && thr_info) {
        have_stratum = true;
        // A successful push passes ownership of the text to the queue. Clearing the pointer keeps
        // json_rpc_call from freeing it; after a failed push the record still owns it.
        if (tq_push(thr_info[stratum_thr_id].queue, hdrs->stratum_url))
            hdrs->stratum_url = nullptr;
    }
    if (!have_longpoll && hdrs->longpoll_path && want_longpoll && !have_gbt && allow_getwork &&
        !have_stratum && longpoll_thr_id >= 0 && thr_info) {
        have_longpoll = true;
        if (tq_push(thr_info[longpoll_thr_id].queue, hdrs->longpoll_path))
            hdrs->longpoll_path = nullptr;
    }
}

}  // namespace

void json_rpc_trace(int type, const char *data, size_t size)
{
    char mark;
    switch (type) {
    case CURLINFO_TEXT: mark = '*'; break;
    case CURLINFO_HEADER_IN: mark = '<'; break;
    case CURLINFO_HEADER_OUT: mark = '>'; break;
    default: return;  // bodies and TLS records are not part of the trace
    }
    // Held for the whole chunk, because libcurl passes all request headers in one piece and their
    // lines should not mix with other output under this lock.
    pthread_mutex_lock(&applog_lock);
    const char *p = data, *end = data + size;
    // Each line is cut out by itself so that masking can see every header name. The data has no
    // terminator, so the end pointer bounds the search and a last line without a newline still
    // counts.
    while (p < end) {
        const char *eol = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        const char *next = eol ? eol + 1 : end;
        size_t len = static_cast<size_t>((eol ? eol : end) - p);
        if (len && p[len - 1] == '\r')
            len--;
        // Skips the blank line that ends a header block, but keeps empty informational text.
        if (len || type == CURLINFO_TEXT)
            write_header_line(mark, p, len);
        p = next;
    }
    fflush(stderr);
    pthread_mutex_unlock(&applog_lock);
}

// Appends one piece of the body and keeps the buffer terminated. A return value other than the
// piece's size makes libcurl abort the transfer, which is how overflow and lack of memory are
// reported.
size_t all_data_cb(const void *ptr, size_t size, size_t nmemb, void *userdata)
{
    auto *body = static_cast<response_body *>(userdata);
    if (nmemb && size > SIZE_MAX / nmemb)
        return 0;
    size_t n = size * nmemb;
    // Leaves room for the terminator, so that the sum for need cannot wrap.
    if (n > SIZE_MAX - 1 - body->size)
        return 0;
    size_t need = body->size + n + 1;

    if (need > body->capacity) {
        // The first piece takes an announced length of 500 as a capacity of 501, or 16384 without
        // a usable length. Later growth doubles the capacity.
        size_t length = body->headers ? body->headers->content_length : 0;
        bool announced = length && length <= max_trusted_length;
        size_t cap;
        if (body->size)
            cap = body->capacity > SIZE_MAX / 2 ? SIZE_MAX : body->capacity * 2;
        else if (announced)
            cap = length + 1;
        else
            cap = first_capacity;
        // Without a usable length, doubling is capped: 8 MiB still grows to 16 MiB, but 16 MiB
        // grows to 24 MiB, not 32.
        if (!announced && cap > body->capacity && cap - body->capacity > max_growth)
            cap = body->capacity + max_growth;
        // One piece may exceed the planned capacity, and a decompressed body may exceed its
        // Content-Length, so the real need wins.
        if (cap < need)
            cap = need;
        // On failure the old block stays in body->bytes, and json_rpc_call frees it.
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

// Called once per header line, which is not terminated, so every step works with lengths. It
// returns n even for lines it ignores, since any other value would abort the transfer.
size_t resp_hdr_cb(void *ptr, size_t size, size_t nmemb, void *userdata)
{
    auto *hdrs = static_cast<response_headers *>(userdata);
    const size_t n = size * nmemb;
    const char *line = static_cast<const char *>(ptr);

    const char *colon = static_cast<const char *>(memchr(line, ':', n));
    // Passes over the status line, the closing blank line and lines with an empty name or nothing
    // after the colon.
    if (!colon || colon == line || colon == line + n - 1)
        return n;
    size_t name_len = static_cast<size_t>(colon - line);
    const char *val = colon + 1, *end = line + n;
    while (val < end && is_space(*val))
        val++;
    while (end > val && is_space(end[-1]))
        end--;
    // A value of only white space leaves an earlier one in place.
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
            // Saturates at SIZE_MAX and stays there, so an absurd length ends up above
            // max_trusted_length instead of wrapping to a small one. A value without leading
            // digits gives 0, which counts as no length.
            v = v > (SIZE_MAX - d) / 10 ? SIZE_MAX : v * 10 + d;
        }
        hdrs->content_length = v;
        return n;
    }
    if (slot)
        replace_text(slot, copy_text(val, val_len));  // out of memory: header dropped
    return n;
}

// Copies the text and appends ".0" to large plain integers, so {"a":3000000000} becomes
// {"a":3000000000.0}. The caller frees the result.
char *rewrite_large_integers(const char *text, size_t len, size_t *out_len)
{
    if (len > (SIZE_MAX - 1) / 2)
        return nullptr;
    // A number gains two characters only if it has at least five, so twice the length is ample.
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
            // A number is judged when the first character after it appears. One that ends the text
            // is left alone, which does not matter because the parser accepts only an object or
            // array at the top.
            if (needs_real(out + num_start, o - num_start)) {
                out[o++] = '.';
                out[o++] = '0';
            }
        }
        // Copies the escaped character along with its backslash, so that \" does not end the
        // string and digits inside strings stay untouched.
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

// Rewriting adds no newlines, so the line number in the error message also holds for the body as
// received.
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
    if (!val)
        applog(LOG_ERR, "JSON decode failed(%d): %s", err.line, err.text);
    return val;
}

// Consumes the caller's reference on failure and returns the same object on success. reject_reason
// may be null and is copied.
json_t *json_rpc_judge(json_t *reply, const char *reject_reason)
{
    json_t *result = json_object_get(reply, "result");
    json_t *error = json_object_get(reply, "error");
    // A JSON null result is still a value, so {"result":null,"error":null} passes. A reply without
    // "result" fails, as does one that is not an object, because the lookup then gives null.
    if (!result || (error && !json_is_null(error))) {
        // The error may be a plain string or number, which json_dumps refuses without
        // JSON_ENCODE_ANY.
        char *text = error ? json_dumps(error, JSON_INDENT(3) | JSON_ENCODE_ANY) : nullptr;
        applog(LOG_ERR, "JSON-RPC call failed: %s", text ? text : "(unknown reason)");
        free(text);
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
                      int *curl_err, int flags)
{
    // These are declared ahead of the first goto, since C++ forbids jumping over an
    // initialisation. Zeroed records make the cleanup at out valid from every exit.
    response_headers hdrs = {};
    response_body body = {};
    body.headers = &hdrs;
    const bool longpoll = flags & RPC_CALL_LONGPOLL;
    const long timeout = longpoll ? opt_timeout : rpc_timeout;
    char err_text[CURL_ERROR_SIZE] = "";
    json_t *val = nullptr;
    struct curl_slist *headers = nullptr;
    CURLcode rc;

    if (opt_protocol) {
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
        // The trace goes through our own writer so that credentials in
        // the request headers never reach the terminal or a log file.
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, debug_cb);
    }
    curl_easy_setopt(curl, CURLOPT_URL, url);
    if (opt_cert)
        curl_easy_setopt(curl, CURLOPT_CAINFO, opt_cert);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    // Makes a status of 400 or above a transfer error, so an HTTP error page never reaches the
    // JSON parser.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    // Keeps libcurl from using signals, which are unsuitable in a program with several threads.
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
    // libcurl keeps only the pointer, so rpc_req must stay valid until the transfer ends.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, rpc_req);

    if (opt_protocol)
        applog(LOG_DEBUG, "JSON protocol request:\n%s\n", rpc_req);

    // A name with nothing after the colon removes the header libcurl would send by default;
    // without "Expect:" a larger post could wait for a 100 Continue answer.
    for (const char *line : {"Content-Type: application/json", user_agent,
                             "X-Mining-Extensions: midstate", "Accept:", "Expect:"}) {
        // On failure append leaves the old list intact, so headers changes only on success and can
        // still be freed.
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
    // Set before the reply is examined, so a null return with code 0 means the transfer worked but
    // the reply was empty, malformed or an error.
    if (curl_err)
        *curl_err = static_cast<int>(rc);
    if (rc != CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        bool quiet_404 = (flags & RPC_CALL_404_OK) && status == 404;
        // A long poll that runs out of time is normal and stays unlogged, yet curl_err still
        // reports the time-out. An accepted 404 is both unlogged and reported as 0.
        if (!(longpoll && rc == CURLE_OPERATION_TIMEDOUT) && !quiet_404)
            applog(LOG_ERR, "HTTP request failed: %s", err_text[0] ? err_text : curl_easy_strerror(rc));
        if (quiet_404 && curl_err)
            *curl_err = 0;
        goto out;
    }

    // Runs before parsing, so announcements take effect even when the body turns out to be
    // unusable.
    hand_off(&hdrs);

    // The buffer is null when the body callback never ran.
    if (!body.bytes) {
        applog(LOG_ERR, "Empty data received in json_rpc_call.");
        goto out;
    }
    val = json_rpc_parse(body.bytes, body.size);
    if (!val)
        goto out;
    if (opt_protocol) {
        char *text = json_dumps(val, JSON_INDENT(3));
        applog(LOG_DEBUG, "JSON protocol response:\n%s", text ? text : "");
        free(text);
    }
    // val is replaced by the result because a rejected reply has already been released.
    val = json_rpc_judge(val, hdrs.reject_reason);

out:
    free(body.bytes);
    curl_slist_free_all(headers);
    free(hdrs.longpoll_path);
    free(hdrs.reject_reason);
    free(hdrs.stratum_url);
    // Drops the handle's pointers to this call's locals and freed header list, which would
    // otherwise dangle in the next use.
    curl_easy_reset(curl);
    return val;
}

// libcurl calls this on a new socket before connecting. Probing starts after 50 idle seconds, so a
// long poll that waits silently can notice a dead peer. A failed option makes libcurl give up the
// connection.
int sockopt_keepalive_cb(void *, curl_socket_t fd, curlsocktype)
{
    int on = 1;
    int idle = 50;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)))
        return CURL_SOCKOPT_ERROR;
#ifdef __APPLE__
    // macOS has its own name for the idle time that is TCP_KEEPIDLE elsewhere; both take seconds.
    if (setsockopt(fd, IPPROTO_TCP, TCP_KEEPALIVE, &idle, sizeof(idle)))
        return CURL_SOCKOPT_ERROR;
#else
    if (setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)))
        return CURL_SOCKOPT_ERROR;
#endif
    return CURL_SOCKOPT_OK;
}
