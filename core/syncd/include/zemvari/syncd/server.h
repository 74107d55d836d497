#pragma once
// The daemon's HTTPS server: TLS on one TCP address, HTTP/2 or HTTP/1.1 by ALPN, every request
// handed to one RequestHandler together with the peer's address.

#include "zemvari/syncd/crypto.h"
#include "zemvari/syncd/http_message.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace zemvari::syncd {

inline constexpr std::chrono::milliseconds kTlsHandshakeTimeout{10'000};

struct ServerOptions {
    std::chrono::milliseconds handshake_timeout = kTlsHandshakeTimeout;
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
// connection has closed, with the bind error or success.
boost::asio::awaitable<boost::system::error_code> serve_tls(std::shared_ptr<ServerHandle> handle,
                                                            boost::asio::ip::tcp::endpoint address,
                                                            TlsServerConfig tls,
                                                            RequestHandler handler,
                                                            ServerOptions options = {});

}  // namespace zemvari::syncd
