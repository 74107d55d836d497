// What the handler of a link or folder is started with: the user's environment, descriptor limit
// and signal dispositions, not the settings the app made at start for itself and its web
// processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <string>

#include "fake_xdg_open.h"
#include "zemvari/platform/process_start.h"
#include "zemvari/platform/shell_opener.h"
#include "zemvari/platform/web_process_settings.h"

namespace zemvari::platform {
namespace {

using testing::FakeXdgOpen;
using testing::run_to_end;

// The soft descriptor limit the user started the program with.
rlim_t users_soft_limit = 0;

TEST(ChildEnvironment, TheOpenerGetsTheUsersEnvironmentAndDescriptorLimit) {
    // In force here: the app's painting setting, the user's own JIT choice, the daemon's limit.
    ASSERT_STREQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "1");
    ASSERT_STREQ(std::getenv("JSC_useJIT"), "true");
    const auto raised = raise_descriptor_limit();
    ASSERT_TRUE(raised);
    ASSERT_GT(*raised, users_soft_limit);

    FakeXdgOpen opener;  // puts itself first on PATH, after start
    ASSERT_TRUE(run_to_end(open_with_default_handler("https://example.test/")));
    const auto calls = opener.wait_for_calls(1);
    ASSERT_EQ(calls.size(), 1u);
    const auto& environment = calls[0].environment;
    EXPECT_EQ(environment.count("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), 0u);
    EXPECT_EQ(environment.count("JSC_useJIT"), 1u);
    EXPECT_EQ(environment.at("JSC_useJIT"), "true");
    EXPECT_EQ(environment.at("PATH"), std::getenv("PATH"));
    EXPECT_EQ(calls[0].soft_descriptor_limit, std::to_string(users_soft_limit));
}

TEST(ChildEnvironment, TheOpenerIgnoresAndBlocksNoSignal) {
    // GLib ignores SIGPIPE for the whole process; this thread also ignores another signal and
    // blocks two.
    ASSERT_NE(::signal(SIGPIPE, SIG_IGN), SIG_ERR);
    ASSERT_NE(::signal(SIGUSR1, SIG_IGN), SIG_ERR);
    sigset_t blocked, previous;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGUSR2);
    ::sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);

    FakeXdgOpen opener;
    const auto opened = run_to_end(open_with_default_handler("https://example.test/"));
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::signal(SIGUSR1, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    ASSERT_TRUE(opened);
    const auto calls = opener.wait_for_calls(1);
    ASSERT_EQ(calls.size(), 1u);
    const std::string none(16, '0');  // one hex digit for each four signals
    EXPECT_EQ(calls[0].ignored_signals, none);
    EXPECT_EQ(calls[0].blocked_signals, none);
}

}  // namespace
}  // namespace zemvari::platform

int main(int argc, char** argv) {
    // How the user started the program: a soft descriptor limit below the hard one, a JIT choice
    // of their own, none about painting.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < 64) return 1;
    limit.rlim_cur = limit.rlim_max > 1024 ? 1024 : limit.rlim_max / 2;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
    zemvari::platform::users_soft_limit = limit.rlim_cur;
    ::setenv("JSC_useJIT", "true", 1);
    ::unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
    // What the app does at start.
    zemvari::platform::set_own_environment(zemvari::platform::kWebProcessSettings);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
