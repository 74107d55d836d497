#pragma once
// The one-shot loopback listener of the ChatGPT sign-in: one connection, one request, one of two
// small pages, then the listener is closed.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zemvari::signin {

inline constexpr std::uint16_t kCallbackPort = 1455;

// The listener on both loopback addresses of one port: a browser may resolve "localhost" to
// either, and another program that held the other address would receive the redirect.
struct CallbackListener {
    boost::asio::ip::tcp::acceptor v4;
    // Empty on a host without IPv6 loopback.
    std::optional<boost::asio::ip::tcp::acceptor> v6;

    std::uint16_t port() const;
};

// Binds 127.0.0.1 and [::1] on `port` (0: a free port, the same for both), 127.0.0.1 alone
// where the host has no IPv6 loopback: "Port 1455 is busy. …" when either address is in use,
// else "Could not start local OAuth callback listener: {}".
std::expected<CallbackListener, std::string> bind_callback_listener(
    const boost::asio::any_io_executor& executor, std::uint16_t port = kCallbackPort);

enum class CallbackEnd { Code, Error, TimedOut };

struct CallbackOutcome {
    CallbackEnd end;
    std::string text;  // the authorization code or the error text; empty when timed out
};

// Serves the first connection on either address, racing the timer (which covers accepting,
// reading and answering). Both are closed when the wait ends, whatever the outcome.
boost::asio::awaitable<CallbackOutcome> await_oauth_callback(CallbackListener listener,
                                                             std::string expected_state,
                                                             boost::asio::steady_timer& timer);

// The request target of "GET <target> …", or "OAuth callback was not a GET request.".
std::expected<std::string, std::string> parse_callback_request(std::string_view request);

// The authorization code of a redirect to the callback path with the expected state, or the
// text for the user.
std::expected<std::string, std::string> handle_oauth_callback(std::string_view target,
                                                              std::string_view expected_state);

// The whole HTTP response of a page with this status, heading and body text.
std::string oauth_callback_page(std::string_view status, std::string_view heading,
                                std::string_view body);

// Writes the page and shuts down the sending side; failures are dropped.
boost::asio::awaitable<void> write_oauth_callback_page(boost::asio::ip::tcp::socket& connection,
                                                       std::string_view status,
                                                       std::string_view heading,
                                                       std::string_view body);

// "&" first, then "<", ">" and "\""; the apostrophe stays.
std::string html_escape(std::string_view text);

std::string missing_code_error();

}  // namespace zemvari::signin
