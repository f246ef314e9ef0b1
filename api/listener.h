// The endpoint's listening socket, opened apart from the server: main
// opens it before -B detaches, so that an address that cannot be had is
// the command's own exit status, and hands it to api::Server once the
// process is where it will stay (no thread survives a fork).
#pragma once

#include <optional>
#include <string>

namespace api {

class Listener {
public:
    // A socket listening on host (a literal or a name, resolved once here;
    // IPv6 with or without brackets; empty: 127.0.0.1) and port (0: any
    // free one); nullopt, logged ("API: cannot listen on ..."), when there
    // is none.
    static std::optional<Listener> open(const std::string &host, int port);

    Listener(Listener &&other) noexcept;
    Listener &operator=(Listener &&other) noexcept;
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;
    ~Listener();  // closes the socket unless it was released

    int port() const { return port_; }                    // the bound port
    const std::string &address() const { return shown_; }  // "ADDRESS:PORT", IPv6 in brackets
    // The descriptor, from now on the caller's to close; -1 once released.
    int release();

private:
    Listener(int fd, int port, std::string shown) : fd_(fd), port_(port), shown_(std::move(shown)) {}
    int fd_ = -1;
    int port_ = 0;
    std::string shown_;
};

}  // namespace api
