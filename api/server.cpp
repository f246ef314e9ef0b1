#include "api/server.h"


#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>

#include <microhttpd.h>

#include "api/deadlines.h"
#include "api/render.h"
#include "util/log.h"
#include "util/printable.h"
#include "util/text.h"

namespace {

constexpr const char *kPlain = "text/plain; charset=utf-8";
constexpr const char *kMetricsType = "text/plain; version=0.0.4; charset=utf-8";
constexpr const char *kJson = "application/json";

struct Reply {
    unsigned status;
    std::string body;
    const char *type = kPlain;
    const char *header = nullptr;  // one extra header, name and value
    const char *value = nullptr;
};

Reply error(unsigned status, const char *text, const char *header = nullptr, const char *value = nullptr)
{
    return {status, text, kPlain, header, value};
}

std::string_view header_value(MHD_Connection *c, const char *name)
{
    const char *v = nullptr;
    size_t n = 0;
    if (MHD_lookup_connection_value_n(c, MHD_HEADER_KIND, name, strlen(name), &v, &n) != MHD_YES || !v)
        return {};
    return {v, n};
}

bool has_header(MHD_Connection *c, const char *name)
{
    return MHD_lookup_connection_value(c, MHD_HEADER_KIND, name) != nullptr;
}

// Whether the request announces a body. Nothing here takes one, and
// reading one would only cost memory and time, so it is refused unread.
bool has_body(MHD_Connection *c)
{
    if (has_header(c, MHD_HTTP_HEADER_TRANSFER_ENCODING))
        return true;
    std::string_view length = header_value(c, MHD_HTTP_HEADER_CONTENT_LENGTH);
    return !length.empty() && length.find_first_not_of('0') != std::string_view::npos;
}

// Whether the Authorization header carries "Bearer <token>" (the scheme's
// case ignored, as HTTP has it).
bool authorized(MHD_Connection *c, const std::string &token)
{
    std::string_view v = header_value(c, MHD_HTTP_HEADER_AUTHORIZATION);
    constexpr std::string_view scheme = "Bearer ";
    if (!util::starts_with_nocase(v, scheme))
        return false;
    v.remove_prefix(scheme.size());
    while (!v.empty() && v.front() == ' ')
        v.remove_prefix(1);
    return util::equal_constant_time(v, token);
}

MHD_Result queue_reply(MHD_Connection *c, const Reply &r)
{
    MHD_Response *resp =
        MHD_create_response_from_buffer(r.body.size(), const_cast<char *>(r.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!resp)
        return MHD_NO;
    MHD_add_response_header(resp, MHD_HTTP_HEADER_CONTENT_TYPE, r.type);
    if (r.header)
        MHD_add_response_header(resp, r.header, r.value);
    MHD_Result ok = MHD_queue_response(c, r.status, resp);
    MHD_destroy_response(resp);
    return ok;
}

// The library's own messages (refused connections, malformed requests) go
// to the debug log; none of them quotes a header.
void library_log(void *, const char *fmt, va_list ap)
{
    char buf[512];
    vsnprintf(buf, sizeof buf, fmt, ap);
    std::string_view s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    applog_debug("API: %s", util::printable(s).c_str());
}

// The path of a request target. The absolute form ("http://host/path"),
// which a proxy may send and a server must take, drops its scheme and
// authority; the query string is gone already.
std::string_view target_path(std::string_view target)
{
    for (std::string_view scheme : {"http://", "https://"}) {
        if (util::starts_with_nocase(target, scheme)) {
            target.remove_prefix(scheme.size());
            size_t slash = target.find('/');
            return slash == std::string_view::npos ? "/" : target.substr(slash);
        }
    }
    return target;
}

}  // namespace

namespace api {

struct Server::Impl {
    ApiSettings settings;
    std::function<Figures()> figures;
    Deadlines deadlines{std::chrono::seconds(kRequestSeconds)};
    MHD_Daemon *daemon = nullptr;
    int port = 0;

    // The answer to one request, decided from its line and headers alone.
    // The order: a body is refused before anything else, the token is
    // checked before the path is looked at (a client without it learns
    // nothing, not even which paths exist) and before any figure is
    // computed.
    Reply answer(MHD_Connection *c, std::string_view path, std::string_view method)
    {
        if (has_body(c))
            return error(MHD_HTTP_CONTENT_TOO_LARGE, "request bodies are not accepted\n");
        if (!settings.token.empty() && !authorized(c, settings.token))
            return error(MHD_HTTP_UNAUTHORIZED, "unauthorized\n", MHD_HTTP_HEADER_WWW_AUTHENTICATE, "Bearer");
        const bool metrics = path == "/metrics", summary = path == "/summary";
        if (!metrics && !summary)
            return error(MHD_HTTP_NOT_FOUND, "not found\n");
        if (method != MHD_HTTP_METHOD_GET && method != MHD_HTTP_METHOD_HEAD)
            return error(MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed\n", MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
        // Whatever the figures' source or the rendering throws ends here,
        // on this thread, as a 500.
        try {
            const Figures f = figures();
            if (metrics)
                return {MHD_HTTP_OK, render_metrics(f), kMetricsType};
            return {MHD_HTTP_OK, render_summary(f), kJson};
        } catch (const std::exception &e) {
            applog(LOG_ERR, "API: cannot answer %s: %s", metrics ? "/metrics" : "/summary",
                   util::printable(e.what()).c_str());
        } catch (...) {
            applog(LOG_ERR, "API: cannot answer %s", metrics ? "/metrics" : "/summary");
        }
        return error(MHD_HTTP_INTERNAL_SERVER_ERROR, "internal error\n");
    }

    // The library calls this once the headers are in (the query string
    // already split off the path), and again for each piece of a body if
    // no reply was queued the first time. Every reply here is queued the
    // first time, so a body is never read.
    static MHD_Result handle(void *cls, MHD_Connection *c, const char *url, const char *method, const char *,
                             const char *, size_t *upload_size, void **state)
    {
        if (*state) {
            *upload_size = 0;
            return MHD_YES;
        }
        *state = cls;  // any non-null value: this request has its reply
        return queue_reply(c, static_cast<Impl *>(cls)->answer(c, target_path(url ? url : ""), method ? method : ""));
    }

    // Every connection from its accept to its close, and the end of each
    // request on it, for the deadlines.
    static void connection_event(void *cls, MHD_Connection *c, void **, MHD_ConnectionNotificationCode what)
    {
        auto *d = static_cast<Deadlines *>(cls);
        if (what != MHD_CONNECTION_NOTIFY_STARTED) {
            d->closed(c);
            return;
        }
        if (const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD))
            d->opened(c, info->connect_fd);
    }
    static void request_done(void *cls, MHD_Connection *c, void **, MHD_RequestTerminationCode)
    {
        static_cast<Deadlines *>(cls)->replied(c);
    }
};

Server::Server(ApiSettings settings, std::function<Figures()> figures) : impl_(std::make_unique<Impl>())
{
    impl_->settings = std::move(settings);
    impl_->figures = std::move(figures);
}

Server::~Server() { stop(); }

bool Server::start()
{
    if (impl_->daemon)
        return true;
    std::optional<Listener> socket = Listener::open(impl_->settings.host, impl_->settings.port);
    return socket && start(std::move(*socket));
}

bool Server::start(Listener socket)
{
    if (impl_->daemon)
        return true;
    const int port = socket.port();
    const std::string bound = socket.address();
    if (!impl_->deadlines.start()) {
        applog(LOG_ERR, "API: cannot start the HTTP server");
        return false;
    }
    const int fd = socket.release();
    // One internal thread polls every connection (epoll where there is
    // one, else poll): a flood of connections makes no threads.
    const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_USE_ERROR_LOG;
    impl_->daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &Impl::handle, impl_.get(),
        // First, so that no message of the start itself goes elsewhere.
        MHD_OPTION_EXTERNAL_LOGGER, &library_log, nullptr,
        MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(fd),
        MHD_OPTION_CONNECTION_LIMIT, kConnections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, kConnectionsPerAddress,
        MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
        MHD_OPTION_NOTIFY_CONNECTION, &Impl::connection_event, &impl_->deadlines,
        MHD_OPTION_NOTIFY_COMPLETED, &Impl::request_done, &impl_->deadlines,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kRequestMemory,
        MHD_OPTION_END);
    if (!impl_->daemon) {
        // The socket is left alone: whether the library closed it on its
        // way out is not said, and closing a number reused meanwhile by
        // another thread would be worse than one descriptor lost here.
        applog(LOG_ERR, "API: cannot start the HTTP server");
        impl_->deadlines.stop();
        return false;
    }
    impl_->port = port;
    applog(LOG_INFO, "API listening on %s", bound.c_str());
    return true;
}

void Server::stop()
{
    // Joins the library's thread and closes the listening socket.
    if (impl_->daemon) {
        MHD_stop_daemon(impl_->daemon);
        impl_->daemon = nullptr;
    }
    impl_->deadlines.stop();
}

int Server::port() const { return impl_->port; }

}  // namespace api
