#pragma once
// One HTTP transport over an established TLS connection. The server makes one per connection
// after the handshake and runs it on the connection's strand.

#include "tls_socket.h"
#include "zemvari/net/http_message.h"
#include "zemvari/net/server.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zemvari::net {

using TlsStream = TlsSocket;

// What one header field costs in a request head, counted as HTTP/2 counts a header list: its
// name and value plus 32, because a field costs memory even when its wire form is one byte.
inline constexpr std::size_t kHeaderFieldOverhead = 32;
// A request head of the daemon's clients is a few hundred bytes; a bigger one is refused.
inline constexpr std::size_t kMaxHeaderListBytes = 16 * 1024;
// A request carries a handful of fields; many tiny ones are a flood.
inline constexpr std::size_t kMaxHeaderFields = 100;

inline std::size_t header_field_cost(std::string_view name, std::string_view value) {
    return name.size() + value.size() + kHeaderFieldOverhead;
}

class TransportSession {
  public:
    virtual ~TransportSession() = default;
    // Serves requests until the client closes, the framing breaks or stop() is called; returns
    // once nothing of the session runs any more.
    virtual boost::asio::awaitable<void> run() = 0;
    // Closes the connection at once and cancels its running handlers and event streams. Call on
    // the connection's strand.
    virtual void stop() = 0;
};

// initial_bytes: what was read from the connection before the transport was chosen.
// on_trusted: called on the connection's strand whenever the handler marks a reply trusted.
std::shared_ptr<TransportSession> make_http1_session(TlsStream stream, RequestHandler handler,
                                                     boost::asio::ip::address peer,
                                                     std::string initial_bytes,
                                                     ConnectionTimeouts timeouts,
                                                     std::function<void()> on_trusted);
std::shared_ptr<TransportSession> make_http2_session(TlsStream stream, RequestHandler handler,
                                                     boost::asio::ip::address peer,
                                                     std::string initial_bytes,
                                                     ConnectionTimeouts timeouts,
                                                     std::function<void()> on_trusted);

}  // namespace zemvari::net
