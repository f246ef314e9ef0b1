// The listening socket (see api/listener.h).
#include "api/listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "util/log.h"
#include "util/printable.h"

namespace {

std::string bare_host(const std::string &host)
{
    if (host.empty())
        return "127.0.0.1";  // never every address by accident
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

// "ADDRESS:PORT", an IPv6 address in brackets.
std::string address_text(const sockaddr *sa, socklen_t len)
{
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    if (getnameinfo(sa, len, host, sizeof host, serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    std::string text = sa->sa_family == AF_INET6 ? std::string("[").append(host).append("]") : std::string(host);
    return text.append(":").append(serv);
}

}  // namespace

namespace api {

std::optional<Listener> Listener::open(const std::string &host, int port)
{
    const std::string name = bare_host(host), shown = util::printable(host) + ":" + std::to_string(port);
    if (port < 0 || port > 65535) {
        applog(LOG_ERR, "API: invalid port %d", port);
        return std::nullopt;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *list = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = getaddrinfo(name.c_str(), service.c_str(), &hints, &list); rc != 0) {
        applog(LOG_ERR, "API: cannot resolve %s: %s", shown.c_str(), gai_strerror(rc));
        return std::nullopt;
    }
    int fd = -1, err = 0;
    for (addrinfo *ai = list; ai && fd < 0; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0) {
            err = errno;
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(list);
    if (fd < 0) {
        applog(LOG_ERR, "API: cannot listen on %s: %s", shown.c_str(), strerror(err));
        return std::nullopt;
    }
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    const auto *sa = reinterpret_cast<const sockaddr *>(&addr);
    const int bound = ntohs(sa->sa_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_port
                                                      : reinterpret_cast<const sockaddr_in *>(sa)->sin_port);
    return Listener(fd, bound, address_text(sa, len));
}

Listener::Listener(Listener &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_), shown_(std::move(other.shown_))
{
}

Listener &Listener::operator=(Listener &&other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        port_ = other.port_;
        shown_ = std::move(other.shown_);
    }
    return *this;
}

Listener::~Listener()
{
    if (fd_ >= 0)
        close(fd_);
}

int Listener::release() { return std::exchange(fd_, -1); }

}  // namespace api
