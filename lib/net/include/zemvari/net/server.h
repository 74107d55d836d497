#pragma once
// The daemon's HTTPS server: TLS on one TCP address, HTTP/2 or HTTP/1.1 by ALPN, every request
// handed to one RequestHandler together with the peer's address.

#include "zemvari/net/http_message.h"
#include "zemvari/net/tls_config.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace zemvari::net {

inline constexpr std::chrono::milliseconds kTlsHandshakeTimeout{10'000};
// A request head must be complete this long after its first byte: a slow head holds a
// connection for nothing (nginx gives a whole head 60 s; the daemon's heads are a few hundred
// bytes).
inline constexpr std::chrono::milliseconds kRequestHeadTimeout{10'000};
// Each read of a request body must bring bytes within this time, so a body that stops arriving
// frees its connection or stream (nginx's client_body_timeout, shortened like the head's).
inline constexpr std::chrono::milliseconds kBodyProgressTimeout{10'000};
// A request body must be complete this long after its head, however it trickles: the daemon's
// bodies are pairing records of a few hundred bytes (like the head's deadline).
inline constexpr std::chrono::milliseconds kRequestBodyTimeout{10'000};
// Each write to a connection must go out within this time (nginx's send_timeout): a client that
// stops reading frees its connection, while one that reads, however rarely it is sent anything,
// never meets it.
inline constexpr std::chrono::milliseconds kSendTimeout{60'000};
// A connection with no request or stream in progress is closed after this (an HTTP/2 one with a
// GOAWAY): near nginx's keep-alive time-out, long enough for a phone's next poll.
inline constexpr std::chrono::milliseconds kIdleConnectionTimeout{60'000};
// Open connections in total, handshakes included: room for a household's phones and a thousand
// event streams, below the descriptor limit (see kReservedDescriptors). At the cap a new
// connection takes the place of one that has had no trusted reply (the oldest of the address
// holding the most of those, addresses that had a trusted reply in the last minutes coming
// last); with none of those left it is refused.
inline constexpr std::size_t kMaxConnections = 2048;
// Open connections of one peer address: far above what one phone opens, far below the total,
// so one host can never lock out the others.
inline constexpr std::size_t kMaxConnectionsPerAddress = 64;
// Descriptors left to the rest of the process (files, the mDNS sockets, the application's own)
// when the descriptor limit is below kMaxConnections.
inline constexpr std::size_t kReservedDescriptors = 128;

// How long a connection may wait for its peer. No read deadline applies while the daemon writes
// an event stream, and the send deadline only while a write waits.
struct ConnectionTimeouts {
    std::chrono::milliseconds request_head = kRequestHeadTimeout;
    std::chrono::milliseconds body_progress = kBodyProgressTimeout;
    std::chrono::milliseconds request_body = kRequestBodyTimeout;
    std::chrono::milliseconds idle = kIdleConnectionTimeout;
    std::chrono::milliseconds send = kSendTimeout;
};

// Tests shorten the time-outs and lower the caps.
struct ServerOptions {
    std::chrono::milliseconds handshake_timeout = kTlsHandshakeTimeout;
    ConnectionTimeouts timeouts;
    std::size_t max_connections = kMaxConnections;
    std::size_t max_connections_per_address = kMaxConnectionsPerAddress;
};

// Created before the server; the server reports through it once whether it listens, and it
// tells the server to stop. Safe to use from any thread.
class ServerHandle {
  public:
    ServerHandle();
    ~ServerHandle();
    ServerHandle(const ServerHandle&) = delete;
    ServerHandle& operator=(const ServerHandle&) = delete;

    // Waits for the server's report: the local address it listens on, or nothing when it did
    // not start listening.
    boost::asio::awaitable<std::optional<boost::asio::ip::tcp::endpoint>> listening();

    // Stops the server at once: no more connections are accepted and every open one is closed
    // without a grace period. Also works before the server has started.
    void stop();

    // Used by the server.
    void report(std::optional<boost::asio::ip::tcp::endpoint> address);
    void attach(std::function<void()> stopper);

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// Binds to address, reports to handle and serves until handle.stop(); returns once every
// connection has closed, with the bind error or success. Raises the process's soft descriptor
// limit to its hard limit first (not for the programs the process starts).
boost::asio::awaitable<boost::system::error_code> serve_tls(std::shared_ptr<ServerHandle> handle,
                                                            boost::asio::ip::tcp::endpoint address,
                                                            TlsServerConfig tls,
                                                            RequestHandler handler,
                                                            ServerOptions options = {});

}  // namespace zemvari::net
