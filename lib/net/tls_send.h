#pragma once
// Writing a whole buffer to a TLS connection without a composed operation: most answers leave
// in the call that makes them, and only a socket that is full makes the writer wait.

#include "connection_deadline.h"
#include "tls_socket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <string_view>

namespace zemvari::net {

// Sends bytes: at once when the socket takes them, else each wait for the socket under
// deadline, limit from its start. waiting(true) runs as a wait begins, waiting(false) once it
// has ended. False when the connection failed or closed.
template <typename Waiting>
boost::asio::awaitable<bool> send_all(TlsSocket& stream, std::string_view bytes,
                                      ConnectionDeadline& deadline, std::chrono::milliseconds limit,
                                      Waiting waiting) {
    while (!bytes.empty()) {
        const auto made = stream.try_write(boost::asio::buffer(bytes.data(), bytes.size()));
        if (made.error) co_return false;
        bytes.remove_prefix(made.done);
        if (!made.wait) continue;
        waiting(true);
        deadline.expire_after(limit);
        auto [ec] = co_await stream.socket().async_wait(
            *made.wait, boost::asio::as_tuple(boost::asio::use_awaitable));
        deadline.clear();
        waiting(false);
        if (ec) co_return false;
    }
    co_return true;
}

}  // namespace zemvari::net
