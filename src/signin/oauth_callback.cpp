/*
 * Runs the local end of a browser sign-in: it listens on the loopback addresses, takes one
 * connection, and turns the redirect's query into an authorization code or an error text.
 * bind_callback_listener comes first; its listener is then handed to await_oauth_callback, which
 * sets serving that connection against a timer and closes the acceptors whichever wins. Parsing,
 * state checking and page building are plain functions without socket access. Once the request
 * target has been read, the error text returned to the caller is also shown on the browser page.
 */
#include "zemvari/signin/oauth_callback.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <array>
#include <optional>
#include <tuple>
#include <variant>

#include "zemvari/platform/close_on_exec.h"
#include "zemvari/text/utf8.h"

namespace zemvari::signin {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// One read of the request; a longer request is cut here.
constexpr std::size_t kReadBufferBytes = 16384;
// Put before the request target only to give the parser a full URI; this host and port are not
// checked afterwards.
constexpr std::string_view kCallbackOrigin = "http://localhost:1455";
constexpr std::string_view kCallbackPath = "/auth/callback";

// CRYPTO_memcmp takes the same time wherever the texts differ, so timing does not tell how much of
// a guessed state was right. The sizes must match first, because it reads a.size() bytes from
// both.
bool same_text(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Opens, binds and listens; the error of the first step that failed.
boost::system::error_code listen_on(tcp::acceptor& listener, const tcp::endpoint& endpoint) {
    boost::system::error_code error;
    listener.open(endpoint.protocol(), error);
    if (!error) error = platform::set_close_on_exec(listener.native_handle());
    // This option and the next must be set before bind. The first leaves IPv4 to its own acceptor;
    // reuse_address lets the port be bound while connections of an earlier sign-in linger in
    // TIME_WAIT.
    if (!error && endpoint.address().is_v6()) listener.set_option(asio::ip::v6_only(true), error);
    if (!error) listener.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) listener.bind(endpoint, error);
    if (!error) listener.listen(asio::socket_base::max_listen_connections, error);
    return error;
}

// IPv6 missing from the system, or turned off on loopback: there is no [::1] to hold.
bool means_no_ipv6_loopback(const boost::system::error_code& error) {
    return error == asio::error::address_family_not_supported ||
           error == boost::system::errc::address_not_available;
}

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

using Accepted = std::tuple<boost::system::error_code, tcp::socket>;

// The first connection on either address; the accept on the other is cancelled.
asio::awaitable<Accepted> accept_first(CallbackListener& listener) {
    using namespace asio::experimental::awaitable_operators;
    if (!listener.v6)
        co_return co_await listener.v4.async_accept(asio::as_tuple(asio::use_awaitable));
    // as_tuple hands errors back as values. The || operator waits for a success and counts an
    // exception as a failure, so this way a failed accept ends the wait too.
    auto first = co_await (listener.v4.async_accept(asio::as_tuple(asio::use_awaitable)) ||
                           listener.v6->async_accept(asio::as_tuple(asio::use_awaitable)));
    co_return std::visit([](Accepted& accepted) { return std::move(accepted); }, first);
}

// Serves the one connection; gives the code or the error text.
asio::awaitable<std::expected<std::string, std::string>> serve_one_connection(
    CallbackListener& listener, std::string_view expected_state) {
    auto [accept_error, connection] = co_await accept_first(listener);
    if (!accept_error) accept_error = platform::set_close_on_exec(connection.native_handle());
    if (accept_error) {
        co_return std::unexpected("OAuth callback accept failed: " + accept_error.message());
    }
    std::string buffer(kReadBufferBytes, '\0');
    auto [read_error, length] = co_await connection.async_read_some(
        asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    // End of file is let through: a client that closed without sending leaves length 0, and the
    // empty text is refused below as not being a GET request.
    if (read_error && read_error != asio::error::eof) {
        co_return std::unexpected("OAuth callback read failed: " + read_error.message());
    }
    buffer.resize(read_error ? 0 : length);
    // A failure up to parse_callback_request returns without writing; the connection closes with
    // the coroutine frame, and the client reads no answer.
    if (!text::is_valid_utf8(buffer))
        co_return std::unexpected("OAuth callback was not valid UTF-8");
    auto target = parse_callback_request(buffer);
    if (!target) co_return std::unexpected(std::move(target.error()));

    auto result = handle_oauth_callback(*target, expected_state);
    if (result) {
        co_await write_oauth_callback_page(connection, "200 OK", "Signed in to Zemvari",
                                           "You can close this tab.");
    } else {
        co_await write_oauth_callback_page(connection, "400 Bad Request", "Sign-in error",
                                           result.error());
    }
    co_return result;
}

}  // namespace

std::uint16_t CallbackListener::port() const {
    boost::system::error_code ignored;
    return v4.local_endpoint(ignored).port();
}

std::expected<CallbackListener, std::string> bind_callback_listener(
    const asio::any_io_executor& executor, std::uint16_t port) {
    CallbackListener listener{tcp::acceptor(executor), std::nullopt};
    auto error = listen_on(listener.v4, {asio::ip::address_v4::loopback(), port});
    if (!error) {
        tcp::acceptor v6(executor);
        // Reuses the port the IPv4 socket really got: with port 0 the system picks one, say 40123,
        // and the IPv6 listener has to take the same number.
        const auto v6_error = listen_on(v6, {asio::ip::address_v6::loopback(), listener.port()});
        if (!v6_error) {
            listener.v6.emplace(std::move(v6));
        } else if (!means_no_ipv6_loopback(v6_error)) {
            // Other IPv6 failures fail the whole call although IPv4 is bound; the return then
            // destroys the listener and frees the IPv4 port.
            error = v6_error;
        }
    }
    if (error == asio::error::address_in_use) {
        return std::unexpected(
            "Port 1455 is busy. Close the other process using the ChatGPT sign-in callback and "
            "try again.");
    }
    if (error) {
        return std::unexpected("Could not start local OAuth callback listener: " + error.message());
    }
    return listener;
}

// The listener and the state are taken by value so that they live in this coroutine's frame while
// serve_one_connection refers to them. The timer is only borrowed and has to outlive the wait.
asio::awaitable<CallbackOutcome> await_oauth_callback(CallbackListener listener,
                                                      std::string expected_state,
                                                      asio::steady_timer& timer) {
    using namespace asio::experimental::awaitable_operators;
    // The first to finish decides; the other is cancelled and its connection closed.
    auto first = co_await (serve_one_connection(listener, expected_state) ||
                           timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    boost::system::error_code ignored;
    listener.v4.close(ignored);
    if (listener.v6) listener.v6->close(ignored);
    // Index 1 is the timer whatever its error code, so cancelling it from outside also ends the
    // wait as TimedOut.
    if (first.index() == 1) co_return CallbackOutcome{CallbackEnd::TimedOut, {}};
    auto& result = std::get<0>(first);
    if (!result) co_return CallbackOutcome{CallbackEnd::Error, std::move(result.error())};
    co_return CallbackOutcome{CallbackEnd::Code, std::move(*result)};
}

// Takes the first two words of the first line: "GET /auth/callback?code=c HTTP/1.1" gives
// "/auth/callback?code=c". The version is not looked at, and text without a line break is taken
// whole as the line.
std::expected<std::string, std::string> parse_callback_request(std::string_view request) {
    std::string_view line = request.substr(0, request.find("\r\n"));
    std::array<std::string_view, 2> words;
    std::size_t found = 0;
    std::size_t at = 0;
    while (found < words.size()) {
        while (at < line.size() && is_ascii_space(line[at])) ++at;
        if (at == line.size()) break;
        std::size_t end = at;
        while (end < line.size() && !is_ascii_space(line[end])) ++end;
        words[found++] = line.substr(at, end - at);
        at = end;
    }
    if (found < 2 || words[0] != "GET") {
        return std::unexpected("OAuth callback was not a GET request.");
    }
    return std::string(words[1]);
}

std::expected<std::string, std::string> handle_oauth_callback(std::string_view target,
                                                              std::string_view expected_state) {
    // Needs a name of its own: the parsed URL is a view into this string and is read further down.
    const std::string address = std::string(kCallbackOrigin) + std::string(target);
    auto parsed = boost::urls::parse_uri(address);
    if (!parsed) return std::unexpected("OAuth callback was malformed.");
    if (parsed->encoded_path() != kCallbackPath) {
        return std::unexpected("OAuth callback arrived at the wrong path.");
    }
    std::optional<std::string> code, state, error, error_description;
    // An empty query has no pair to keep, and Boost.URL 1.81 miscounts the pairs of one that a
    // fragment follows ("?#") and reads past the text when they are walked.
    const auto params =
        parsed->encoded_query().empty() ? boost::urls::params_view() : parsed->params();
    // Later pairs overwrite earlier ones, so "code=a&code=b" gives b. A key without an equals sign
    // counts as empty, and a bare "code" is therefore reported as missing.
    for (const auto& param : params) {
        const std::string key = text::decode_utf8_lossy(param.key);
        std::string value = param.has_value ? text::decode_utf8_lossy(param.value) : "";
        if (key == "code")
            code = std::move(value);
        else if (key == "state")
            state = std::move(value);
        else if (key == "error")
            error = std::move(value);
        else if (key == "error_description")
            error_description = std::move(value);
    }
    // Comes before error and code, so that a redirect without the expected state has no influence
    // on the outcome beyond this refusal.
    if (!state || !same_text(*state, expected_state)) {
        return std::unexpected("OAuth callback has mismatched state. Aborted sign-in.");
    }
    if (error && !error->empty()) {
        // Without a description the error stands in for it: "error=access_denied" alone ends in
        // "access_denied - access_denied".
        const std::string& detail =
            error_description && !error_description->empty() ? *error_description : *error;
        return std::unexpected(
            fmt::format("OAuth code exchange failed: Auth0: {} - {}", *error, detail));
    }
    if (code && !code->empty()) return std::move(*code);
    return std::unexpected(missing_code_error());
}

// Escapes in a single pass, so the ampersands it adds are not escaped again. Apostrophes stay,
// which suits element text and double-quoted attributes but not single-quoted ones.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string oauth_callback_page(std::string_view status, std::string_view heading,
                                std::string_view body) {
    const std::string title = html_escape(heading);
    const std::string page = fmt::format(
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>{0}</title></head>"
        "<body style=\"font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif;"
        "margin:48px;line-height:1.45\"><h1>{0}</h1><p>{1}</p></body></html>",
        title, html_escape(body));
    // Content-Length counts bytes, which page.size() gives even when the text has multi-byte
    // characters.
    return fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
        "Connection: close\r\n\r\n{}",
        status, page.size(), page);
}

asio::awaitable<void> write_oauth_callback_page(tcp::socket& connection, std::string_view status,
                                                std::string_view heading, std::string_view body) {
    const std::string response = oauth_callback_page(status, heading, body);
    // async_write only borrows the response, so the string must stay alive until it completes. A
    // write error is dropped and does not change the sign-in result.
    co_await asio::async_write(connection, asio::buffer(response),
                               asio::as_tuple(asio::use_awaitable));
    boost::system::error_code ignored;
    connection.shutdown(tcp::socket::shutdown_send, ignored);
}

std::string missing_code_error() {
    return "OAuth callback did not contain an authorization code.";
}

}  // namespace zemvari::signin
