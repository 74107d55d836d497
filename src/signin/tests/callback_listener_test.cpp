// The loopback callback listener driven by a raw client.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <fstream>
#include <future>
#include <string_view>
#include <thread>

#include "raw_client.h"
#include "socket_descriptors.h"
#include "zemvari/signin/oauth_callback.h"

namespace zemvari::signin {
namespace {

using testing::raw_exchange;

// An answer without a value means that no exchange took place, as when the port is closed; an
// empty one means the connection ended without a reply.
struct Served {
    CallbackOutcome outcome;
    std::optional<std::string> answer;  // what the client read back
};

// Binds a listener, starts the wait with the timer limit, runs `client` against it.
template <class Client>
Served serve(Client client, std::chrono::milliseconds limit = std::chrono::seconds(10),
             std::uint16_t port = 0) {
    boost::asio::io_context io;
    auto listener = bind_callback_listener(io.get_executor(), port);
    EXPECT_TRUE(listener) << listener.error();
    // Read before the listener is moved into the coroutine. With port 0 this is the number the
    // system picked, and the client needs it.
    const auto bound = listener->port();
    boost::asio::steady_timer timer(io, limit);
    std::optional<CallbackOutcome> outcome;
    // "S" is the expected state in every test that goes through here, so a request carrying
    // state=S matches and state=T does not.
    boost::asio::co_spawn(io, await_oauth_callback(std::move(*listener), "S", timer),
                          [&](std::exception_ptr, CallbackOutcome o) { outcome = std::move(o); });
    // The client blocks on its socket, so it runs on a thread of its own while io.run() drives the
    // listener on this one.
    auto answer = std::async(std::launch::async, [&] { return client(bound); });
    // Returns once the coroutine has finished and no work is left, so the outcome is set when it
    // is read below.
    io.run();
    return Served{*outcome, answer.get()};
}

// Captures the request by value, because the returned lambda is called after this function has
// ended.
auto sends(std::string request) {
    return [request](std::uint16_t port) { return raw_exchange(port, request); };
}

TEST(CallbackListenerTest, ARedirectWithTheStateGivesTheCodeAndTheSuccessPage) {
    std::uint16_t port = 0;
    auto served = serve([&](std::uint16_t bound) {
        // Kept for the last check, which connects to the same port after the wait is over.
        port = bound;
        return raw_exchange(
            bound, "GET /auth/callback?code=c0de&state=S HTTP/1.1\r\nHost: localhost\r\n\r\n");
    });
    EXPECT_EQ(served.outcome.end, CallbackEnd::Code);
    EXPECT_EQ(served.outcome.text, "c0de");
    EXPECT_EQ(served.answer,
              oauth_callback_page("200 OK", "Signed in to Zemvari", "You can close this tab."));
    EXPECT_FALSE(raw_exchange(port, "GET / HTTP/1.1\r\n\r\n")) << "the listener is closed";
}

TEST(CallbackListenerTest, RefusedRedirectsGetTheErrorPage) {
    // These requests all have a readable GET target, so they get as far as the error page. In the
    // third, %3C, %3E, %26 and %22 decode to angle brackets, an ampersand and a quote, and each
    // plus sign to a space.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"GET /favicon.ico HTTP/1.1\r\n\r\n", "OAuth callback arrived at the wrong path."},
        {"GET /auth/callback?code=c&state=T HTTP/1.1\r\n\r\n",
         "OAuth callback has mismatched state. Aborted sign-in."},
        {"GET "
         "/auth/callback?state=S&error=access_denied&error_description=%3Cb%3E+%26+%22q%22+it's "
         "HTTP/1.1\r\n\r\n",
         "OAuth code exchange failed: Auth0: access_denied - <b> & \"q\" it's"},
    };
    for (const auto& [request, text] : cases) {
        auto served = serve(sends(request));
        EXPECT_EQ(served.outcome.end, CallbackEnd::Error);
        EXPECT_EQ(served.outcome.text, text);
        EXPECT_EQ(served.answer, oauth_callback_page("400 Bad Request", "Sign-in error", text));
    }
    // The loop compares with oauth_callback_page itself and would not notice a change in its
    // escaping. This check spells out the escaped text, with the apostrophe left as it is.
    auto escaped = serve(sends(cases[2].first));
    EXPECT_NE(
        escaped.answer->find("<p>OAuth code exchange failed: Auth0: access_denied - &lt;b&gt; "
                             "&amp; &quot;q&quot; it's</p>"),
        std::string::npos);
}

TEST(CallbackListenerTest, AMalformedRequestIsClosedWithoutAnAnswer) {
    // Each of these fails before a target is accepted, so the client gets an empty answer and not
    // the error page. The method is compared with its case, which is why "get" is refused.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"POST /auth/callback?code=c&state=S HTTP/1.1\r\n\r\n",
         "OAuth callback was not a GET request."},
        {"get /auth/callback?code=c&state=S HTTP/1.1\r\n\r\n",
         "OAuth callback was not a GET request."},
        {"GET /auth/\xFF HTTP/1.1\r\n\r\n", "OAuth callback was not valid UTF-8"},
    };
    for (const auto& [request, text] : cases) {
        auto served = serve(sends(request));
        EXPECT_EQ(served.outcome.end, CallbackEnd::Error);
        EXPECT_EQ(served.outcome.text, text);
        EXPECT_EQ(served.answer, "");
    }
    // Nothing is sent here. The listener reads end of file, keeps an empty buffer, and finds no
    // words in it.
    auto silent = serve([](std::uint16_t port) { return raw_exchange(port, "", true); });
    EXPECT_EQ(silent.outcome.text, "OAuth callback was not a GET request.");
    EXPECT_EQ(silent.answer, "");
}

TEST(CallbackListenerTest, TheFirstConnectionDecidesAndNoSecondIsServed) {
    auto served = serve([](std::uint16_t port) {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket first(io);
        // Connects before the second client starts, which puts this connection first in the accept
        // queue.
        first.connect({boost::asio::ip::address_v4::loopback(), port});
        // The real redirect comes second, on a connection the listener never takes.
        auto second = std::async(std::launch::async, [port] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return raw_exchange(port, "GET /auth/callback?code=c&state=S HTTP/1.1\r\n\r\n");
        });
        // The second request goes out after 50 ms and this one after 150 ms, so the listener has a
        // complete redirect waiting while it still reads from the first connection. It must not
        // switch over.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        boost::asio::write(first, boost::asio::buffer(std::string("GET / HTTP/1.1\r\n\r\n")));
        std::string answer;
        boost::system::error_code error;
        // Reads until the listener closes its end; the end-of-file error that stops the read is
        // expected and dropped.
        boost::asio::read(first, boost::asio::dynamic_buffer(answer), error);
        auto late = second.get();
        // Either no connection or one closed without bytes will do. The message is built only on
        // failure, when late holds a value.
        EXPECT_TRUE(!late || late->empty()) << *late;
        return std::optional<std::string>(answer);
    });
    EXPECT_EQ(served.outcome.text, "OAuth callback arrived at the wrong path.");
    EXPECT_TRUE(served.answer->starts_with("HTTP/1.1 400 Bad Request\r\n"));
}

TEST(CallbackListenerTest, TheTimerEndsTheWaitAndClosesAnOpenConnection) {
    auto served = serve(
        [](std::uint16_t port) {
            boost::asio::io_context io;
            boost::asio::ip::tcp::socket idle(io);
            // Connects and stays silent, so the listener is held in its read until the 200 ms
            // limit. The read below ends only because the timer closes the connection from the
            // other side.
            idle.connect({boost::asio::ip::address_v4::loopback(), port});
            std::string answer;
            boost::system::error_code error;
            boost::asio::read(idle, boost::asio::dynamic_buffer(answer), error);
            return std::optional<std::string>(answer);
        },
        std::chrono::milliseconds(200));
    EXPECT_EQ(served.outcome.end, CallbackEnd::TimedOut);
    EXPECT_EQ(served.answer, "");
}

TEST(CallbackListenerTest, NeitherTheListenerNorTheAcceptedConnectionIsInherited) {
    auto served = serve([](std::uint16_t port) {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket client(io);
        client.connect({boost::asio::ip::address_v4::loopback(), port});
        std::vector<platform::testing::PortSocket> held;
        // Waits up to 250 times 20 ms, or 5 seconds, which stays below the 10 second limit of
        // serve. The client's own socket has another local port and is not among the three.
        for (int poll = 0; poll < 250 && held.size() < 3; ++poll) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            held = platform::testing::sockets_on_local_port(port);
        }
        EXPECT_EQ(held.size(), 3u) << "the listeners on both addresses and the connection";
        for (const auto& socket : held) {
            EXPECT_TRUE(socket.close_on_exec) << "descriptor " << socket.descriptor;
        }
        // Sent only after the descriptors have been looked at, since the answer ends the wait and
        // closes all three sockets.
        boost::asio::write(
            client,
            boost::asio::buffer(std::string("GET /auth/callback?code=c&state=S HTTP/1.1\r\n\r\n")));
        std::string answer;
        boost::system::error_code error;
        boost::asio::read(client, boost::asio::dynamic_buffer(answer), error);
        return std::optional<std::string>(answer);
    });
    EXPECT_EQ(served.outcome.end, CallbackEnd::Code);
}

TEST(CallbackListenerTest, ARedirectToTheIpv6LoopbackEndsTheWaitOnBothAddresses) {
    std::uint16_t port = 0;
    auto served = serve([&](std::uint16_t bound) {
        port = bound;
        // The port was read from the IPv4 acceptor; using it here works because both addresses
        // listen on the same number.
        return raw_exchange(bound, "GET /auth/callback?code=c0de&state=S HTTP/1.1\r\n\r\n", false,
                            testing::kIpv6Loopback);
    });
    EXPECT_EQ(served.outcome.end, CallbackEnd::Code);
    EXPECT_EQ(served.outcome.text, "c0de");
    EXPECT_TRUE(served.answer->starts_with("HTTP/1.1 200 OK\r\n"));
    // The accept on IPv4 was still pending when IPv6 won, so this also shows that the losing
    // acceptor is closed.
    for (const auto& closed : {testing::kIpv4Loopback, testing::kIpv6Loopback}) {
        EXPECT_FALSE(raw_exchange(port, "GET / HTTP/1.1\r\n\r\n", false, closed))
            << closed.to_string() << " is still open";
    }
}

TEST(CallbackListenerTest, APortHeldOnEitherAddressIsBusy) {
    const std::string busy =
        "Port 1455 is busy. Close the other process using the ChatGPT sign-in callback and try "
        "again.";
    // Never run: binding and listening happen at once, without asynchronous work.
    boost::asio::io_context io;
    {
        // The block ends the holder's life before the loop below, which needs the fixed port to be
        // free.
        auto holder = bind_callback_listener(io.get_executor());
        ASSERT_TRUE(holder) << holder.error();
        EXPECT_EQ(holder->v4.local_endpoint().port(), kCallbackPort);
        EXPECT_EQ(holder->v4.local_endpoint().address().to_string(), "127.0.0.1");
        ASSERT_TRUE(holder->v6);
        EXPECT_EQ(holder->v6->local_endpoint().port(), kCallbackPort);
        EXPECT_EQ(holder->v6->local_endpoint().address().to_string(), "::1");
        auto second = bind_callback_listener(io.get_executor());
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), busy);
    }
    // Another program on one address only; the sign-in holds neither afterwards.
    for (const auto& held : {testing::kIpv4Loopback, testing::kIpv6Loopback}) {
        SCOPED_TRACE(held.to_string());
        boost::asio::ip::tcp::acceptor other_program(io, {held, kCallbackPort});
        // For the IPv6 round the IPv4 bind has already succeeded when the refusal comes, so the
        // call has to give that socket back.
        auto refused = bind_callback_listener(io.get_executor());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), busy);
        other_program.close();
        // Binding both addresses works only if the refused call released what it held. This
        // listener is a temporary and is gone before the next round.
        EXPECT_TRUE(bind_callback_listener(io.get_executor())) << "nothing was left bound";
    }
}

// Turns IPv6 off on the loopback of the test's own network namespace while it lives.
class Ipv6LoopbackOff {
  public:
    Ipv6LoopbackOff() { turned_off_ = write("1"); }
    // Restores the setting only if this object changed it, so a failed write in the constructor is
    // not followed by another here.
    ~Ipv6LoopbackOff() {
        if (turned_off_) write("0");
    }
    bool turned_off() const { return turned_off_; }

  private:
    static bool write(const char* value) {
        std::ofstream setting("/proc/sys/net/ipv6/conf/lo/disable_ipv6");
        setting << value;
        // Pushes the text to the kernel now; otherwise a refused write would show only when the
        // stream closes, after good() was asked.
        setting.flush();
        return setting.good();
    }
    bool turned_off_ = false;
};

TEST(CallbackListenerTest, AHostWithoutIpv6LoopbackListensOn127001Alone) {
    const char* private_network = std::getenv("ZEMVARI_IN_PRIVATE_NETWORK");
    if (!private_network || std::string_view(private_network) != "1") {
        GTEST_SKIP() << "changes the loopback device: only in a network namespace of its own";
    }
    Ipv6LoopbackOff off;
    ASSERT_TRUE(off.turned_off());
    boost::asio::io_context io;
    auto listener = bind_callback_listener(io.get_executor());
    ASSERT_TRUE(listener) << listener.error();
    // With ::1 gone from the loopback device, the IPv6 bind fails in the way that
    // means_no_ipv6_loopback accepts, and the listener goes on with IPv4 only.
    EXPECT_FALSE(listener->v6);
    EXPECT_EQ(listener->port(), kCallbackPort);
    listener->v4.close();

    // Runs a whole sign-in through the branch of accept_first that has a single acceptor to wait
    // for.
    auto served = serve(sends("GET /auth/callback?code=c4&state=S HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(served.outcome.end, CallbackEnd::Code);
    EXPECT_EQ(served.outcome.text, "c4");
}

}  // namespace
}  // namespace zemvari::signin
