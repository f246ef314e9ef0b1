// The read-only monitoring endpoint (--api-bind): GET /metrics in the
// Prometheus text format and GET /summary as JSON, from a Figures value
// asked for at each request.
//
// One internal thread serves every connection (a flood of connections
// cannot make threads), and one more keeps each request's deadline;
// connections, request size, idle time and the time for a whole request
// are bounded, so neither many clients nor slow ones grow memory without
// bound, hold the endpoint or reach the miners.
//
// GET and HEAD of /metrics (text/plain; version=0.0.4) and /summary
// (application/json) answer 200; the query string takes no part. Else, in
// this order: a request announcing a body 413 (never read); with a token,
// one without "Authorization: Bearer <token>" 401 with
// "WWW-Authenticate: Bearer", before any path is looked at or any figure
// asked for; an unknown path 404; another method 405 with
// "Allow: GET, HEAD"; figures that throw 500. The library itself answers
// a request line or headers past kRequestMemory with 414 or 431, and a
// malformed request with 400. The token is never logged.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "api/figures.h"
#include "api/listener.h"

namespace api {

struct ApiSettings {
    bool enabled = false;            // --api-bind given
    std::string host = "127.0.0.1";  // a bare port binds here
    int port = 0;                    // 0: any free port (tests)
    std::string token;               // --api-token; empty: no Authorization needed
};

class Server {
public:
    // The bounds. A scraper or two and a person with curl need a handful
    // of connections; a flood, or a client that sends a byte a second,
    // costs at most kConnections slots of kRequestMemory bytes, each for
    // kIdleSeconds idle or kRequestSeconds in all. Past the total, new connections wait in the listen
    // queue; past one address's share they are closed at once, so one
    // address cannot take every slot.
    static constexpr unsigned kConnections = 64;
    static constexpr unsigned kConnectionsPerAddress = 16;
    static constexpr unsigned kIdleSeconds = 10;
    // A connection's whole request, however it trickles in, from its
    // accept (or the reply before it on a kept-alive connection); past it
    // the connection is closed (see api/deadlines.h).
    static constexpr unsigned kRequestSeconds = 10;
    // The request line and headers must fit (the library answers 414 or
    // 431 otherwise); no request this endpoint serves comes near it.
    static constexpr size_t kRequestMemory = 32 * 1024;

    // figures is called on the server's thread, once per request that
    // gets figures; it must be safe to call from there for the server's life.
    Server(ApiSettings settings, std::function<Figures()> figures);
    ~Server();  // stop()
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Binds and starts serving; false (logged) when it cannot bind.
    bool start();
    // Starts serving on a socket opened before (see api/listener.h).
    bool start(Listener socket);
    void stop();
    // The bound port once started (the real one when settings.port was 0).
    int port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace api
