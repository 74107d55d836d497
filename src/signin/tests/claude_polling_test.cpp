// The Claude sign-in's cookie polling over a stand-in window, on short injected intervals.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "fake_windows.h"
#include "zemvari/signin/signin_claude_ai.h"

namespace zemvari::signin {
namespace {

using platform::Cookie;
using testing::FakeWindowSystem;
using Read = std::expected<std::vector<Cookie>, std::string>;

// Names match by exact case, so "sessionkey" beside lastActiveOrg yields no session.
TEST(ClaudeSessionTest, TakesTheFirstCookieOfEachExactName) {
    EXPECT_FALSE(find_claude_session({{"sessionKey", "s"}}));
    EXPECT_FALSE(find_claude_session({{"sessionkey", "s"}, {"lastActiveOrg", "o"}}));
    // Unrelated cookies are skipped, and the first of two equal names wins: "first", not "second".
    auto both = find_claude_session(
        {{"x", "1"}, {"sessionKey", "first"}, {"lastActiveOrg", "org"}, {"sessionKey", "second"}});
    ASSERT_TRUE(both);
    EXPECT_EQ(both->session_key, "first");
    EXPECT_EQ(both->org_id, "org");
    // Presence decides, not content: empty values still make a session, in either order of the two
    // names.
    auto empty = find_claude_session({{"lastActiveOrg", ""}, {"sessionKey", ""}});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->session_key, "");
}

// The system is held by shared_ptr because its build() calls shared_from_this(), which throws on
// an object no shared_ptr owns.
struct PollingFixture : ::testing::Test {
    std::shared_ptr<FakeWindowSystem> system = std::make_shared<FakeWindowSystem>();
    ClaudeCookiePolling fast{std::chrono::milliseconds(5), std::chrono::milliseconds(300)};

    // Runs one whole poll on a context of its own. The window is declared before the context
    // because the coroutine works on a reference to it.
    std::expected<ClaudeSession, std::string> poll() {
        platform::InAppWindowOptions options;
        options.label = "claude-signin";
        auto window = system->build(options);
        boost::asio::io_context io;
        std::optional<std::expected<ClaudeSession, std::string>> outcome;
        boost::asio::co_spawn(io,
                              poll_claude_session(**window, "https://claude.example.test", fast),
                              [&](std::exception_ptr, std::expected<ClaudeSession, std::string> r) {
                                  outcome = std::move(r);
                              });
        io.run();
        // Throws if the coroutine never reported an outcome, so a stuck poll cannot pass for a
        // result.
        return outcome.value();
    }
};

TEST_F(PollingFixture, WaitsUntilOneReadHoldsBothCookiesAndThenClosesTheWindow) {
    using Cookies = std::vector<Cookie>;
    // Reads two and three hold both names between them but never together; merging them would end
    // the poll early with "early" and "org-1".
    system->cookie_reads = {Read(Cookies{}), Read(Cookies{{"sessionKey", "early"}}),
                            Read(Cookies{{"lastActiveOrg", "org-1"}}),
                            Read(Cookies{{"sessionKey", "s-2"}, {"lastActiveOrg", "org-2"}})};
    auto session = poll();
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(session->session_key, "s-2");  // nothing is kept from earlier reads
    EXPECT_EQ(session->org_id, "org-2");
    EXPECT_EQ(system->cookie_urls.size(), 4u);
    EXPECT_EQ(system->cookie_urls.front(), "https://claude.example.test");
    EXPECT_EQ(system->close_requests, 1);
}

TEST_F(PollingFixture, AFailedReadEndsThePollAndClosesTheWindow) {
    // The first read lacks lastActiveOrg, so polling goes on to the second, whose error comes back
    // behind "read cookies: ".
    system->cookie_reads = {Read(std::vector<Cookie>{{"sessionKey", "s"}}),
                            Read(std::unexpected("the window has been closed"))};
    auto session = poll();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), "read cookies: the window has been closed");
    EXPECT_EQ(system->close_requests, 1);
}

// No reads are scripted, so the window keeps answering with an empty list and the time limit alone
// ends the poll.
TEST_F(PollingFixture, GivesUpAfterTheTimeLimit) {
    const auto started = std::chrono::steady_clock::now();
    auto session = poll();
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(session);
    // The text is fixed: it says 5 minutes although the limit here is 300 ms.
    EXPECT_EQ(session.error(), "Sign-in timed out after 5 minutes");
    EXPECT_GE(took, fast.time_limit);
    EXPECT_EQ(system->close_requests, 1);
}

TEST(ClaudeTitleTest, NamesTheHostWithAnUpperCaseFirstLetter) {
    ProviderEndpoints endpoints;
    endpoints.claude_origin = "https://claude.ai";
    EXPECT_EQ(claude_window_title(endpoints), "Sign in to Claude.ai");
    // "Sign in to " has 11 characters and "Claude.ai" 9.
    EXPECT_EQ(claude_window_title(endpoints).size(), 20u);
}

}  // namespace
}  // namespace zemvari::signin
