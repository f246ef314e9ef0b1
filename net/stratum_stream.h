// The line stream of one Stratum connection: TCP or TLS, directly or
// through the configured proxy, with bounded lines.
//
// Threads: one reader thread connects, waits, receives and disconnects;
// any thread may send, and any thread may cancel(). The stream's own lock
// serialises every use of the connection (handle, socket, receive buffer);
// it is held only around single libcurl calls and buffer updates, never
// while waiting, and never while a caller's lock is taken.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/connection.h"

namespace net {

class StratumStream {
public:
    explicit StratumStream(const ConnectionSettings &s);
    ~StratumStream();  // closes the connection
    StratumStream(const StratumStream &) = delete;
    StratumStream &operator=(const StratumStream &) = delete;

    // Opens url ("stratum+tcp://" or "stratum+tcps://", any case) through
    // libcurl in connect-only mode, with the proxy and CA settings. Logs
    // and returns false on failure, leaving no connection. Reader thread.
    bool connect(const std::string &url);
    // Closes the connection and empties the receive buffer; no-op without
    // one. Reader thread (or while no reader runs).
    void disconnect();
    bool connected() const;

    // Sends s and a newline; true when every byte went out. Fails silently
    // without a connection or when the socket is not writable at once.
    // Any thread.
    bool send_line(std::string_view s);
    // As send_line, but the -P dump shows `shown` instead of s (the
    // authorization request's password is masked).
    bool send_line_as(std::string_view s, std::string_view shown);
    // As send_line, but only once open_session() was called for this
    // connection: a share must not reach a server before its session is
    // authorized (the server's verdict on it would be read as the
    // authorization's), nor a new connection it was not found for. The test
    // and the send are one step under the stream's lock.
    bool send_in_session(std::string_view s);
    // The session on the current connection is authorized; connect() and
    // disconnect() close it again. Reader thread.
    void open_session();
    // Whether it is open now. Any thread.
    bool session_open() const;

    // True when input is pending: buffered text, or the stream becomes
    // readable within timeout_seconds. Reader thread only.
    bool wait_readable(int timeout_seconds);
    // One received line without its newline, or nullopt after logging
    // why. Waits at most 60 seconds for first data and 1 second between
    // pieces; blank keep-alive lines are skipped (they count as life).
    // Reader thread only.
    std::optional<std::string> recv_line();

    // Makes a running or later connect(), wait_readable() or recv_line()
    // end soon (within about a second) with false or nullopt, without a log
    // line, so that the reader thread's owner can stop it. Sending is not
    // affected. It stays in force for the stream's life. Any thread.
    void cancel();

private:
    // Where a line may go: on any connection, or only once open_session()
    // was called for this one (send_in_session).
    enum class Reach { any, open_session };
    bool send(std::string_view s, std::string_view shown, Reach reach);

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace net
