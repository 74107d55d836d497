// The whole ChatGPT sign-in on a private loopback: a stand-in browser that follows the
// authorize URL to the callback, a local token endpoint and an in-memory vault.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/url/parse.hpp>

#include <atomic>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "fake_xdg_open.h"
#include "local_https_server.h"
#include "raw_client.h"
#include "scripted_store.h"
#include "zemvari/platform/async_runtime.h"
#include "zemvari/platform/shell_opener.h"
#include "zemvari/signin/oauth_callback.h"
#include "zemvari/signin/signin_chatgpt.h"
#include "zemvari/text/base64.h"

namespace zemvari::signin {
namespace {

using platform::testing::FakeXdgOpen;
using testing::LocalHttpsServer;
using testing::TestAuthority;

// What a stand-in opener hands back, as the real one would once it knows.
boost::asio::awaitable<std::expected<platform::OpenedTarget, std::string>> settled(
    std::expected<platform::OpenedTarget, std::string> outcome) {
    co_return outcome;
}

const UrlOpener kLaunches = [](std::string) { return settled({}); };

std::string id_token(std::string_view claims) {
    return "h." +
           text::base64url_encode(
               std::span(reinterpret_cast<const std::uint8_t*>(claims.data()), claims.size())) +
           ".s";
}

std::string json_answer(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
}

struct ChatgptFlowFixture : ::testing::Test {
    static inline std::optional<TestAuthority> authority;
    static void SetUpTestSuite() {
        if (!authority) authority = TestAuthority::make("flow-authority");
    }
    static void TearDownTestSuite() {
        std::filesystem::remove_all(authority->folder);
        authority.reset();
    }

    // The sign-ins' context. It outlives what they leave on it, which ends in TearDown: the
    // watch of an opener still running, which reaps it once the test's stand-in has ended.
    boost::asio::io_context signin_context;
    void TearDown() override {
        signin_context.restart();
        signin_context.run_for(std::chrono::seconds(10));
    }

    core::testing::ScriptedStore store;
    std::vector<std::string> opened;
    std::future<std::optional<std::string>> browser;  // what the stand-in browser was shown

    ProviderEndpoints endpoints_for(const LocalHttpsServer& server) {
        return testing::endpoints_trusting(server, *authority);
    }

    // A browser that follows the URL at once: the provider redirects with `code` and the state,
    // and "localhost" leads to `address`.
    UrlOpener browser_redirecting(std::string code,
                                  boost::asio::ip::address address = testing::kIpv4Loopback) {
        return [this, code, address](std::string url) {
            opened.push_back(url);
            std::string state;
            for (auto param : boost::urls::parse_absolute_uri(url)->params()) {
                if (param.key == "state") state = param.value;
            }
            browser = std::async(std::launch::async, [code, state, address] {
                return testing::raw_exchange(
                    kCallbackPort,
                    "GET /auth/callback?code=" + code + "&state=" + state + " HTTP/1.1\r\n\r\n",
                    false, address);
            });
            return settled({});
        };
    }

    std::expected<SigninResult, std::string> run(
        const ProviderEndpoints& endpoints, UrlOpener opener,
        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::optional<std::expected<SigninResult, std::string>> outcome;
        signin_context.restart();
        boost::asio::co_spawn(
            signin_context,
            run_chatgpt_signin(endpoints, store, ChatgptSigninSettings{opener, limit}),
            [&](std::exception_ptr, std::expected<SigninResult, std::string> r) {
                outcome = std::move(r);
            });
        // Until the sign-in ends: an opener still running is watched for longer.
        while (!outcome && signin_context.run_one() > 0) {
        }
        return outcome.value();
    }
};

TEST_F(ChatgptFlowFixture, StoresTheTokensInOrderAndNamesThem) {
    const std::string body = R"({"access_token":"AT","refresh_token":"RT","id_token":")" +
                             id_token(R"({"chatgpt_account_id":"acct-1"})") + "\"}";
    LocalHttpsServer server(*authority, {json_answer(body), body});
    auto result = run(endpoints_for(server), browser_redirecting("CODE"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->kind, "chatgpt");
    EXPECT_EQ(result->saved_keys,
              (std::vector<std::string>{"chatgpt_access_token", "chatgpt_account_id",
                                        "chatgpt_refresh_token"}));
    EXPECT_EQ(result->note, "Signed in with OpenAI OAuth and saved ChatGPT bearer credentials.");
    EXPECT_EQ(store.entries["chatgpt_access_token"], "AT");
    EXPECT_EQ(store.entries["chatgpt_account_id"], "acct-1");
    EXPECT_EQ(store.entries["chatgpt_refresh_token"], "RT");
    EXPECT_TRUE(browser.get()->starts_with("HTTP/1.1 200 OK\r\n"));
    // The verifier sent with the code is the one whose challenge the browser carried.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].starts_with(server.origin() + "/oauth/authorize?response_type=code&"));
    EXPECT_NE(server.request().find("&code=CODE&code_verifier="), std::string::npos);
}

TEST_F(ChatgptFlowFixture, WithoutARefreshTokenOnlyTwoEntriesAreWrittenAndAnOldOneStays) {
    store.entries["chatgpt_refresh_token"] = "old";
    const std::string body =
        R"({"access_token":"AT","refresh_token":"","id_token":")" + id_token("{}") + "\"}";
    LocalHttpsServer server(*authority, {json_answer(body), body});
    auto result = run(endpoints_for(server), browser_redirecting("C"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->saved_keys,
              (std::vector<std::string>{"chatgpt_access_token", "chatgpt_account_id"}));
    EXPECT_EQ(store.entries["chatgpt_account_id"], "");
    EXPECT_EQ(store.entries["chatgpt_refresh_token"], "old");
}

TEST_F(ChatgptFlowFixture, FailuresAfterTheCallbackWriteNothingOrKeepEarlierWrites) {
    struct Case {
        std::string body;
        int fail_write;
        std::string error;
        std::size_t entries_left;
    };
    const std::string with_id = R"(,"id_token":")" + id_token("{}") + "\"}";
    const std::vector<Case> cases = {
        {R"({"access_token":""})", 0, "OAuth code exchange failed: missing access_token", 0},
        {R"({"access_token":"AT"})", 0, "Could not read id_token from OAuth response.", 0},
        {R"({"access_token":"AT")" + with_id, 1, "PasswordVault.Add: refused", 0},
        {R"({"access_token":"AT")" + with_id, 2, "PasswordVault.Add: refused", 1},
    };
    for (const auto& c : cases) {
        store.entries.clear();
        store.write_error = std::nullopt;
        if (c.fail_write > 0) {
            store.write_error = "PasswordVault.Add: refused";
            store.writes_until_error = c.fail_write - 1;
        }
        LocalHttpsServer server(*authority, {json_answer(c.body), c.body});
        auto result = run(endpoints_for(server), browser_redirecting("C"));
        ASSERT_FALSE(result) << c.body;
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(store.entries.size(), c.entries_left) << c.body;
        // The browser was told it worked before the exchange.
        EXPECT_TRUE(browser.get()->starts_with("HTTP/1.1 200 OK\r\n"));
    }
    EXPECT_EQ(store.entries.count("chatgpt_access_token"), 1u);
}

// Desktops resolve "localhost" to ::1 first: the redirect arrives there.
TEST_F(ChatgptFlowFixture, ARedirectToTheIpv6LoopbackCompletesTheSignIn) {
    const std::string body = R"({"access_token":"AT","id_token":")" + id_token("{}") + "\"}";
    LocalHttpsServer server(*authority, {json_answer(body), body});
    auto result = run(endpoints_for(server), browser_redirecting("C6", testing::kIpv6Loopback));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(store.entries["chatgpt_access_token"], "AT");
    EXPECT_TRUE(browser.get()->starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(server.request().find("&code=C6&"), std::string::npos);
}

// Another program on either loopback address of the port would receive the redirect: the
// sign-in ends before the browser is sent anywhere.
TEST_F(ChatgptFlowFixture, AnotherProgramOnEitherLoopbackAddressMakesThePortBusyAtOnce) {
    for (const auto& held : {testing::kIpv4Loopback, testing::kIpv6Loopback}) {
        SCOPED_TRACE(held.to_string());
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor other_program(io, {held, kCallbackPort});
        LocalHttpsServer server(*authority, {json_answer("{}"), "{}"});
        std::vector<std::string> sent;
        const UrlOpener opener = [&sent](std::string url) {
            sent.push_back(std::move(url));
            return settled({});
        };
        auto result = run(endpoints_for(server), opener, std::chrono::seconds(2));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(),
                  "Port 1455 is busy. Close the other process using the ChatGPT sign-in callback "
                  "and try again.");
        EXPECT_TRUE(sent.empty()) << "the browser was sent to " << sent.front();
    }
}

TEST_F(ChatgptFlowFixture, TheOpenerAndTheTimerEndTheSignInAndFreeThePort) {
    LocalHttpsServer server(*authority, {json_answer("{}"), "{}"});
    auto not_opened = run(endpoints_for(server), [](std::string) {
        return settled(std::unexpected("start xdg-open: No such file or directory"));
    });
    EXPECT_EQ(not_opened.error(),
              "Could not open ChatGPT sign-in: start xdg-open: No such file or directory");

    auto cancelled = run(endpoints_for(server), kLaunches, std::chrono::milliseconds(200));
    EXPECT_EQ(cancelled.error(),
              "Sign-in did not complete within 5 minutes. If you cancelled in the browser, click "
              "Connect to try again.");
    boost::asio::io_context io;
    EXPECT_TRUE(bind_callback_listener(io.get_executor())) << "port 1455 is free again";
}

TEST_F(ChatgptFlowFixture, ASecondSignInWhileTheFirstWaitsFindsThePortBusy) {
    const std::string body = R"({"access_token":"AT","id_token":")" + id_token("{}") + "\"}";
    LocalHttpsServer server(*authority, {json_answer(body), body});
    const auto endpoints = endpoints_for(server);
    boost::asio::io_context io;
    std::optional<std::expected<SigninResult, std::string>> first, second;
    UrlOpener opener = [&](std::string url) {
        // While the first waits, a second one starts; then the browser comes back.
        boost::asio::co_spawn(
            io, run_chatgpt_signin(endpoints, store, ChatgptSigninSettings{kLaunches}),
            [&](std::exception_ptr, std::expected<SigninResult, std::string> r) {
                second = std::move(r);
            });
        return browser_redirecting("C")(url);
    };
    boost::asio::co_spawn(io, run_chatgpt_signin(endpoints, store, ChatgptSigninSettings{opener}),
                          [&](std::exception_ptr, std::expected<SigninResult, std::string> r) {
                              first = std::move(r);
                          });
    io.run();
    EXPECT_EQ(second->error(),
              "Port 1455 is busy. Close the other process using the ChatGPT sign-in callback and "
              "try again.");
    EXPECT_TRUE(*first) << first->error();
}

// With the real opener: a failing xdg-open ends the sign-in at once with its cause (not with the
// time limit), and the browser it would have started holds none of the app's sockets.
TEST_F(ChatgptFlowFixture, TheRealOpenersFailureEndsTheSignInAtOnce) {
    LocalHttpsServer server(*authority, {json_answer("{}"), "{}"});
    FakeXdgOpen nothing_can_open_it("exit 3");
    auto result = run(endpoints_for(server), platform::open_with_default_handler);
    EXPECT_EQ(result.error(),
              "Could not open ChatGPT sign-in: xdg-open found no program to open it (exit status "
              "3)");
    boost::asio::io_context io;
    EXPECT_TRUE(bind_callback_listener(io.get_executor())) << "port 1455 is free again";
}

TEST_F(ChatgptFlowFixture, ABrowserStartedDuringTheSignInHoldsNoSocketAndThePortIsFreedAnyway) {
    LocalHttpsServer server(*authority, {json_answer("{}"), "{}"});
    FakeXdgOpen browser_in_the_foreground(FakeXdgOpen::kKeepsRunning);
    auto cancelled = run(endpoints_for(server), platform::open_with_default_handler,
                         std::chrono::milliseconds(200));
    EXPECT_TRUE(cancelled.error().starts_with("Sign-in did not complete within 5 minutes."))
        << cancelled.error();
    const auto calls = browser_in_the_foreground.wait_for_calls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].inherited, std::vector<std::string>{});
    // The listener has closed while the browser still runs: the port binds again.
    EXPECT_FALSE(browser_in_the_foreground.any_ended());
    boost::asio::io_context io;
    auto again = bind_callback_listener(io.get_executor());
    EXPECT_TRUE(again) << again.error();
}

// The real opener with a short verdict wait; once that is over, the stand-in may end.
boost::asio::awaitable<std::expected<platform::OpenedTarget, std::string>> open_then_tell(
    std::string url, const FakeXdgOpen& opener) {
    auto opened = co_await platform::open_with_default_handler_within(
        std::move(url), std::chrono::milliseconds(50));
    opener.tell();
    co_return opened;
}

// An opener that fails after its verdict wait (as on a loaded machine) ends the sign-in at once,
// with the text of a failure within the wait, not with the time limit.
TEST_F(ChatgptFlowFixture, AnOpenerThatFailsAfterItsWaitEndsTheSignInAtOnce) {
    LocalHttpsServer server(*authority, {json_answer("{}"), "{}"});
    FakeXdgOpen fails_late(FakeXdgOpen::kFailsWhenTold);
    auto result = run(endpoints_for(server),
                      [&](std::string url) { return open_then_tell(std::move(url), fails_late); });
    EXPECT_EQ(result.error(),
              "Could not open ChatGPT sign-in: xdg-open found no program to open it (exit status "
              "3)");
    boost::asio::io_context io;
    EXPECT_TRUE(bind_callback_listener(io.get_executor())) << "port 1455 is free again";
}

// Quitting while the token endpoint keeps the exchange waiting, as the app does: the runtime the
// command runs on is shut down. The shutdown ends the exchange at once instead of waiting for the
// endpoint, and when the endpoint answers after all, nothing of the sign-in is left to receive it
// (a thread of its own would hand the answer to the runtime freed here).
TEST_F(ChatgptFlowFixture, AQuitWhileTheTokenEndpointStallsEndsTheExchangeAtOnce) {
    using namespace std::chrono_literals;
    constexpr auto kStall = 2s;
    const std::string body = R"({"access_token":"AT","id_token":")" + id_token("{}") + "\"}";
    std::optional<LocalHttpsServer> server(
        std::in_place, *authority, testing::ScriptedAnswer{json_answer(body), body, kStall});
    const ProviderEndpoints endpoints = endpoints_for(*server);
    auto runtime = std::make_unique<platform::AsyncRuntime>(2);
    std::promise<void> sent;
    UrlOpener opener = [&sent, redirect = browser_redirecting("C")](std::string url) {
        auto opened = redirect(std::move(url));
        sent.set_value();
        return opened;
    };
    std::atomic<bool> ended{false};
    boost::asio::co_spawn(
        runtime->executor(), run_chatgpt_signin(endpoints, store, ChatgptSigninSettings{opener}),
        [&ended](std::exception_ptr, std::expected<SigninResult, std::string>) { ended = true; });

    // The callback has been delivered and the endpoint holds the request.
    ASSERT_EQ(sent.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(browser.get()->starts_with("HTTP/1.1 200 OK\r\n"));
    ASSERT_TRUE(server->wait_for_request(10s));

    const auto quitting = std::chrono::steady_clock::now();
    runtime.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - quitting, 1s);
    EXPECT_FALSE(ended);

    // The endpoint answers once its stall is over; then a moment for whoever would take it.
    server.reset();
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(ended);
    EXPECT_TRUE(store.entries.empty());
}

}  // namespace
}  // namespace zemvari::signin
