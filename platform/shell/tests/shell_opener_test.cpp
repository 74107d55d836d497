#include "zemvari/platform/shell_opener.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <filesystem>
#include <optional>
#include <utility>

#include "fake_xdg_open.h"

extern char** environ;

namespace zemvari::platform {
namespace {

namespace asio = boost::asio;
using testing::FakeXdgOpen;
using testing::run_to_end;
using testing::XdgOpenCall;

// The context is gone once this returns, so it suits openers that end within the wait: their
// OpenedTarget is empty and refers to no context.
std::expected<OpenedTarget, std::string> open_now(std::string target) {
    return run_to_end(open_with_default_handler(std::move(target)));
}

// Replaces the whole environment for the life of the object.
class ScopedEnvironment {
  public:
    explicit ScopedEnvironment(const std::vector<std::pair<std::string, std::string>>& only) {
        // Copied into strings before clearenv drops the list that environ points to.
        for (char** entry = environ; *entry; ++entry) saved_.emplace_back(*entry);
        clearenv();
        for (const auto& [name, value] : only) setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        clearenv();
        for (const std::string& entry : saved_) {
            // Split at the first '=', so an entry such as A=b=c comes back as A with the value
            // b=c.
            const auto equals = entry.find('=');
            setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
        }
    }

  private:
    std::vector<std::string> saved_;
};

TEST(ShellOpener, TheOpenerGetsTheTargetAsOneArgumentAndNoDescriptorButTheStandardThree) {
    // Descriptors a child would inherit if the opener let it: a pipe and a socket.
    int pipe_ends[2];
    // Neither the pipe nor the socket is made close-on-exec, so both would survive into the child
    // unless the opener closes them.
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(socket, 0);

    FakeXdgOpen opener;
    // Had a shell split or expanded this, the recorded argument count would not be 1 or the text
    // would differ.
    const std::string tricky = "/tmp/a folder; echo $HOME `id` 'x'";
    EXPECT_TRUE(open_now(tricky).has_value());
    EXPECT_TRUE(open_now("https://example.test/a?b=c&d").has_value());
    // The calls come sorted by argument, '/' before 'h'. Comparison includes the inherited
    // descriptors, left empty here, so a leaked pipe or socket fails it too.
    EXPECT_EQ(opener.wait_for_calls(2),
              (std::vector<XdgOpenCall>{{1, tricky}, {1, "https://example.test/a?b=c&d"}}));
    for (int descriptor : {pipe_ends[0], pipe_ends[1], socket}) ::close(descriptor);
}

TEST(ShellOpener, AnOpenerThatFailsGivesItsCause) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"exit 3", "xdg-open found no program to open it (exit status 3)"},
        {"exit 4", "xdg-open could not open it (exit status 4)"},
        {"exit 1", "xdg-open refused its arguments (exit status 1)"},
        {"exit 2", "xdg-open did not find it (exit status 2)"},
        {"exit 9", "xdg-open failed (exit status 9)"},
        {"kill -TERM $$", "xdg-open was ended by signal 15"},
    };
    for (const auto& [ending, text] : cases) {
        FakeXdgOpen opener(ending);
        auto opened = open_now("https://example.test/");
        ASSERT_FALSE(opened.has_value()) << ending;
        EXPECT_EQ(opened.error(), text);
    }
}

TEST(ShellOpener, AnOpenerStillRunningAfterTheWaitCountsAsStartedAndBlocksNoThread) {
    FakeXdgOpen opener(FakeXdgOpen::kKeepsRunning);
    asio::io_context io;
    std::vector<std::string> finished;
    // Declared after io so that it is destroyed first: dropping a running opener starts a wait on
    // that context.
    std::optional<std::expected<OpenedTarget, std::string>> opened;
    asio::co_spawn(io, open_with_default_handler("https://example.test/"),
                   [&](std::exception_ptr, std::expected<OpenedTarget, std::string> result) {
                       opened = std::move(result);
                       finished.push_back("opener");
                   });
    // Other work on the same single thread goes on while the opener is awaited.
    asio::steady_timer other(io, std::chrono::milliseconds(100));
    other.async_wait([&](boost::system::error_code) { finished.push_back("other"); });
    io.run();
    ASSERT_TRUE(opened && opened->has_value());
    // This order needs a verdict wait longer than the other timer's 100 ms, and a thread left free
    // meanwhile.
    EXPECT_EQ(finished, (std::vector<std::string>{"other", "opener"}));
    EXPECT_FALSE(opener.any_ended()) << "the answer did not wait for the handler to end";
}

// Polls until the process is gone, reaped by its parent; false when it is still there after a
// few seconds.
asio::awaitable<bool> until_reaped(pid_t child) {
    asio::steady_timer poll(co_await asio::this_coro::executor);
    // 250 rounds of 20 ms make about five seconds. The wait is awaited, not slept, so the handler
    // that reaps the child can run on the same thread.
    for (int round = 0; round < 250; ++round) {
        // An exited child keeps its /proc entry until its parent waits for it, so a missing entry
        // shows reaping and not just exit.
        if (!std::filesystem::exists("/proc/" + std::to_string(child))) co_return true;
        poll.expires_after(std::chrono::milliseconds(20));
        co_await poll.async_wait(asio::use_awaitable);
    }
    co_return false;
}

TEST(ShellOpener, AnOpenerThatEndsAfterTheWaitIsReapedAndOnlyItsFailureReported) {
    struct Case {
        const char* ending;
        bool awaited;  // false: nobody waits, as for a link opened from the page
        std::optional<std::string> failure;
    };
    const std::vector<Case> cases = {
        {FakeXdgOpen::kFailsWhenTold, true, "xdg-open found no program to open it (exit status 3)"},
        {FakeXdgOpen::kSucceedsWhenTold, true, std::nullopt},
        {FakeXdgOpen::kFailsWhenTold, false, std::nullopt},
    };
    for (const Case& c : cases) {
        FakeXdgOpen opener(c.ending);
        asio::io_context io;
        std::optional<std::string> failure;
        bool reaped = false;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                auto opened = co_await open_with_default_handler_within(
                    "https://example.test/", std::chrono::milliseconds(50));
                const auto calls = opener.wait_for_calls(1);
                // Leaves reaped false, so the case fails below.
                if (!opened || calls.size() != 1) co_return;
                opener.tell();
                if (c.awaited) {
                    using namespace asio::experimental::awaitable_operators;
                    // After exit 3, late_failure returns the text and index is 0. After exit 0 it
                    // reaps the child but never completes by itself, so until_reaped wins with
                    // index 1 and failure stays empty.
                    auto first = co_await (opened->late_failure() || until_reaped(calls[0].pid));
                    if (first.index() == 0) failure = std::get<0>(first);
                } else {
                    // Move assignment hands the running opener to a wait on io, which reaps it
                    // with nobody asking for its outcome.
                    opened = OpenedTarget();
                }
                reaped = co_await until_reaped(calls[0].pid);
            },
            asio::detached);
        io.run();
        EXPECT_EQ(failure, c.failure) << c.ending;
        EXPECT_TRUE(reaped) << c.ending;
    }
}

// As when the app quits during a sign-in: the context goes while its task waits on the opener.
TEST(ShellOpener, AContextThatEndsWhileAnOpenerIsWatchedLetsItGo) {
    FakeXdgOpen opener(FakeXdgOpen::kKeepsRunning);
    std::optional<asio::io_context> io(std::in_place);
    bool watching = false;
    asio::co_spawn(
        *io,
        [&]() -> asio::awaitable<void> {
            auto opened = co_await open_with_default_handler_within("https://example.test/",
                                                                    std::chrono::milliseconds(50));
            if (!opened) co_return;
            watching = true;
            co_await opened->late_failure();
        },
        asio::detached);
    while (!watching && io->run_one() > 0) {
    }
    ASSERT_TRUE(watching);
    // Destroys the suspended task and the OpenedTarget in it, whose destructor starts another wait
    // on the context being torn down.
    io.reset();
    EXPECT_FALSE(opener.any_ended());
}

TEST(ShellOpener, AnOpenerThatCannotStartIsReported) {
    FakeXdgOpen opener;
    // Declared after opener, so it is undone first and opener then puts back the original PATH.
    ScopedEnvironment bare({{"PATH", opener.empty_folder().string()}});
    auto opened = open_now("https://example.test/");
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "start xdg-open: No such file or directory");
}

TEST(ShellOpener, TheRealXdgOpenWithNothingToOpenAUrlFails) {
    if (!std::filesystem::exists("/usr/bin/xdg-open")) GTEST_SKIP() << "xdg-utils missing";
    const auto home = std::filesystem::path(::testing::TempDir()) / "bare-home";
    std::filesystem::create_directories(home);
    // No desktop, no display, no browser on PATH: what a bare session offers.
    ScopedEnvironment bare({{"PATH", "/usr/bin:/bin"}, {"HOME", home.string()}});
    // The script tries each browser it knows in turn, which on a loaded machine takes longer
    // than the app's wait; the verdict, not its speed, is under test.
    auto opened = run_to_end(
        open_with_default_handler_within("https://example.test/", std::chrono::seconds(60)));
    // A script still running after 60 seconds would count as started and fail here.
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "xdg-open found no program to open it (exit status 3)");
    std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace zemvari::platform
