// The server raises the process's soft descriptor limit for its connections; a program started
// meanwhile still gets the limit the process started with.
#include "zemvari/net/server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <string>
#include <thread>

#include "run_program.h"

namespace zemvari::net {
namespace {

namespace asio = boost::asio;

TEST(ServerDescriptorLimit, AProgramStartedWhileTheServerRunsGetsTheLimitTheProcessStartedWith) {
    // The user's soft limit, below the hard one, as the process starts.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_GT(limit.rlim_max, 64u);
    limit.rlim_cur = limit.rlim_max > 1024 ? 1024 : limit.rlim_max / 2;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

    asio::io_context io;
    auto handle = std::make_shared<ServerHandle>();
    RequestHandler handler{
        [](std::string_view, std::string_view) { return false; },
        [](HttpRequest) -> asio::awaitable<HttpReply> { co_return HttpResponse{}; }};
    // No client connects, so no certificate is needed.
    auto served = asio::co_spawn(
        io, serve_tls(handle, {asio::ip::address_v4::loopback(), 0}, TlsServerConfig{}, handler),
        asio::use_future);
    auto listening = asio::co_spawn(io, handle->listening(), asio::use_future);
    std::thread runner([&io] { io.run(); });
    ASSERT_TRUE(listening.get());

    rlimit during{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &during), 0);
    EXPECT_EQ(during.rlim_cur, limit.rlim_max) << "the server raised it for itself";
    EXPECT_EQ(platform::testing::run_program({"sh", "-c", "ulimit -Sn"}),
              std::to_string(limit.rlim_cur) + "\nexit 0");

    handle->stop();
    runner.join();
    EXPECT_FALSE(served.get());
}

}  // namespace
}  // namespace zemvari::net
