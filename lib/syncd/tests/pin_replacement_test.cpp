// Replacements of the PIN side by side on the daemon's runtime: the refresh, the refresh route
// and the rotation, each writing pair_pin.txt on the blocking pool.

#include "router_fixture.h"

#include "zemvari/syncd/daemon.h"
#include "zemvari/syncd/daemon_runtime.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <vector>

namespace zemvari::syncd {
namespace {

namespace asio = boost::asio;
using testing::read_file;
using testing::RouterFixture;

// Ends the rotation from inside its sleep.
struct StopRotation : std::runtime_error {
    StopRotation() : std::runtime_error("stop") {}
};

constexpr int kBursts = 12;
constexpr int kRefreshesPerSide = 6;
constexpr int kRotationsPerBurst = 6;

TEST(PinReplacement, SideBySideTheFileEndsHoldingThePinInForce) {
    RouterFixture router;
    router.state.clock = system_unix_now;
    *router.now = system_unix_now();
    std::filesystem::create_directories(router.folder / "syncd");
    auto record = load_or_create_pin(router.state.config);
    ASSERT_TRUE(record);
    router.state.pin_info = *record;
    RunningDaemon daemon;
    daemon.config = clone_daemon_config(router.state.config);
    daemon.pin_info = *record;
    const std::string token = router.token();

    DaemonRuntime runtime;
    for (int burst = 0; burst < kBursts; ++burst) {
        SCOPED_TRACE(burst);
        // The rotation with its waits cut short: it replaces the PIN at every turn that no
        // refresh came between.
        int turns = 0;
        PinSleep sleep = [&turns](std::chrono::seconds) -> asio::awaitable<void> {
            if (++turns > kRotationsPerBurst) throw StopRotation();
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        };
        auto rotation = asio::co_spawn(
            runtime.executor(),
            pin_rotation_task(clone_daemon_config(router.state.config), *record, {}, sleep),
            asio::use_future);
        std::vector<std::future<PinInfo>> refreshes;
        std::vector<std::future<net::HttpReply>> routes;
        for (int i = 0; i < kRefreshesPerSide; ++i) {
            refreshes.push_back(asio::co_spawn(runtime.executor(), syncd_core_refresh_pin(daemon),
                                               asio::use_future));
            routes.push_back(asio::co_spawn(
                runtime.executor(),
                route_request(router.state,
                              testing::request("POST", "/v1/refresh_pin",
                                               {{"Authorization", "Bearer " + token}})),
                asio::use_future));
        }
        EXPECT_THROW(rotation.get(), StopRotation);
        for (auto& refresh : refreshes) refresh.get();
        for (auto& route : routes) {
            EXPECT_EQ(std::get<net::HttpResponse>(route.get()).status, 200u);
        }

        const PinInfo in_force = **(*record)->try_read();
        EXPECT_EQ(current_pin_info(daemon), in_force);
        ASSERT_EQ(read_file(router.state.config.pin_path), pin_file_text(in_force));
    }
}

}  // namespace
}  // namespace zemvari::syncd
