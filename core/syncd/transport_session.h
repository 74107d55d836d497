#pragma once
// One HTTP transport over an established TLS connection. The server makes one per connection
// after the handshake and runs it on the connection's strand.

#include "tls_socket.h"
#include "zemvari/syncd/http_message.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <memory>
#include <string>

namespace zemvari::syncd {

using TlsStream = TlsSocket;

class TransportSession {
  public:
    virtual ~TransportSession() = default;
    // Serves requests until the client closes, the framing breaks or stop() is called; returns
    // once nothing of the session runs any more.
    virtual boost::asio::awaitable<void> run() = 0;
    // Closes the connection at once and cancels what its requests are waiting for. Call on the
    // connection's strand.
    virtual void stop() = 0;
};

// initial_bytes: what was read from the connection before the transport was chosen.
std::shared_ptr<TransportSession> make_http1_session(TlsStream stream, RequestHandler handler,
                                                     boost::asio::ip::address peer,
                                                     std::string initial_bytes);
std::shared_ptr<TransportSession> make_http2_session(TlsStream stream, RequestHandler handler,
                                                     boost::asio::ip::address peer,
                                                     std::string initial_bytes);

}  // namespace zemvari::syncd
