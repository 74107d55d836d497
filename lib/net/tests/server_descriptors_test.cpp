// The server's own sockets are never inherited by a program the process starts.
#include "socket_descriptors.h"
#include "throwaway_tls.h"
#include "zemvari/net/server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <thread>

namespace zemvari::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

TEST(ServerDescriptors, TheListenerAndEachAcceptedConnectionAreCloseOnExec) {
    auto tls = testing::throwaway_tls(::testing::TempDir());
    ASSERT_TRUE(tls) << tls.error();

    asio::io_context io;
    auto handle = std::make_shared<ServerHandle>();
    RequestHandler handler{
        [](std::string_view, std::string_view) { return false; },
        [](HttpRequest) -> asio::awaitable<HttpReply> { co_return HttpResponse{}; }};
    // Port 0 lets the system choose a free port, so the client and the descriptor search below
    // take the real one from listening().
    auto served =
        asio::co_spawn(io, serve_tls(handle, {asio::ip::address_v4::loopback(), 0}, *tls, handler),
                       asio::use_future);
    auto listening = asio::co_spawn(io, handle->listening(), asio::use_future);
    std::thread runner([&io] { io.run(); });
    // Blocks until the server on the runner thread reports its endpoint; connecting earlier could
    // find no listener.
    const auto address = listening.get();
    ASSERT_TRUE(address);

    // A client that connects and sends nothing: its connection waits in the TLS handshake.
    asio::io_context client_io;
    // Only blocking calls are made on this socket, so its context is never run.
    tcp::socket client(client_io);
    client.connect(*address);
    std::vector<platform::testing::PortSocket> held;
    // Accepting happens on the other thread at no fixed moment, so this polls every 20 ms, for
    // about five seconds at most, until both sockets show up.
    for (int poll = 0; poll < 250 && held.size() < 2; ++poll) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The client's own socket has this port as its remote one, so it is not among the two
        // expected.
        held = platform::testing::sockets_on_local_port(address->port());
    }
    ASSERT_EQ(held.size(), 2u) << "the listener and the accepted connection";
    for (const auto& socket : held) {
        EXPECT_TRUE(socket.close_on_exec) << "descriptor " << socket.descriptor;
    }

    // Stopping comes first: run() returns only once the server's work has ended, and join waits
    // for that. By then the served result is ready.
    handle->stop();
    runner.join();
    EXPECT_FALSE(served.get());
}

}  // namespace
}  // namespace zemvari::net
