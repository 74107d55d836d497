// Quitting while a ChatGPT sign-in's token exchange waits on an endpoint that stalls, as run()
// ends the shared async runtime once the event loop and the sync side have ended: the end comes
// at once and leaves no thread of the runtime or of the exchange behind, and when the endpoint
// answers after all, nothing is left to take the answer. Real sockets and TLS on a loopback of
// the test's own (a private network namespace).

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/url/parse.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>
#include <optional>
#include <thread>

#include "local_https_server.h"
#include "raw_client.h"
#include "scripted_store.h"
#include "zemvari/core/startup.h"
#include "zemvari/signin/oauth_callback.h"
#include "zemvari/signin/signin_chatgpt.h"

namespace zemvari::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using signin::testing::LocalHttpsServer;
using signin::testing::TestAuthority;

std::size_t thread_count() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

boost::asio::awaitable<std::expected<platform::OpenedTarget, std::string>> launched() {
    co_return platform::OpenedTarget();
}

TEST(RuntimeEndTest, AQuitWhileTheTokenExchangeWaitsEndsAtOnceAndLeavesNoThread) {
    const TestAuthority authority = TestAuthority::make("runtime-end-authority");
    const std::string body = R"({"access_token":"AT","id_token":"h.e30.s"})";
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    std::optional<LocalHttpsServer> server(std::in_place, authority,
                                           signin::testing::ScriptedAnswer{head, body, 2s});
    const signin::ProviderEndpoints endpoints = endpoints_trusting(*server, authority);
    testing::ScriptedStore store;
    // A sanitizer starts a helper thread of its own with the first thread made: made here, it
    // is part of the count before.
    std::thread([] {}).join();
    const std::size_t threads_before = thread_count();

    // A browser that comes back with a code at once.
    std::future<std::optional<std::string>> browser;
    std::promise<void> sent;
    const signin::UrlOpener opener = [&browser, &sent](std::string url) {
        std::string state;
        for (auto param : boost::urls::parse_absolute_uri(url)->params()) {
            if (param.key == "state") state = param.value;
        }
        browser = std::async(std::launch::async, [state] {
            return signin::testing::raw_exchange(
                signin::kCallbackPort,
                "GET /auth/callback?code=C&state=" + state + " HTTP/1.1\r\n\r\n");
        });
        sent.set_value();
        return launched();
    };
    std::atomic<bool> ended{false};
    {
        auto app = platform::AppHandle::create_detached(platform::AppConfig{});
        boost::asio::co_spawn(
            app.runtime().executor(),
            signin::run_chatgpt_signin(endpoints, store, signin::ChatgptSigninSettings{opener}),
            [&ended](std::exception_ptr, std::expected<signin::SigninResult, std::string>) {
                ended = true;
            });
        ASSERT_EQ(sent.get_future().wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(browser.get()->starts_with("HTTP/1.1 200 OK\r\n"));
        ASSERT_TRUE(server->wait_for_request(10s));

        const auto quitting = std::chrono::steady_clock::now();
        end_async_runtime(app);
        EXPECT_LT(std::chrono::steady_clock::now() - quitting, 1s);
        EXPECT_EQ(thread_count(), threads_before);
    }
    // The endpoint answers once its stall is over; then a moment for whoever would take it.
    server.reset();
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(ended);
    EXPECT_TRUE(store.entries.empty());
    fs::remove_all(authority.folder);
}

}  // namespace
}  // namespace zemvari::core
