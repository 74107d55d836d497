#pragma once
// A raw loopback TCP client: sends bytes as they are and reads the whole answer.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace zemvari::signin::testing {

inline const boost::asio::ip::address kIpv4Loopback = boost::asio::ip::address_v4::loopback();
inline const boost::asio::ip::address kIpv6Loopback = boost::asio::ip::address_v6::loopback();

// Connects, sends `request` (nothing when empty and `close_at_once`), and gives what came back
// until the server closed; nothing when the connection could not be made.
inline std::optional<std::string> raw_exchange(
    std::uint16_t port, const std::string& request, bool close_at_once = false,
    const boost::asio::ip::address& address = kIpv4Loopback) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code error;
    socket.connect({address, port}, error);
    if (error) return std::nullopt;
    if (close_at_once) {
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, error);
    } else {
        boost::asio::write(socket, boost::asio::buffer(request), error);
    }
    std::string answer;
    boost::asio::read(socket, boost::asio::dynamic_buffer(answer), error);
    return answer;
}

}  // namespace zemvari::signin::testing
