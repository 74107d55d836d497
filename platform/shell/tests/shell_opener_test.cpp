#include "zemvari/platform/shell_opener.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "fake_xdg_open.h"

namespace zemvari::platform {
namespace {

using testing::FakeXdgOpen;
using testing::XdgOpenCall;

TEST(ShellOpener, PassesTheTargetAsOneArgumentWithoutAShell) {
    FakeXdgOpen opener;
    const std::string tricky = "/tmp/a folder; echo $HOME `id` 'x'";
    ASSERT_TRUE(open_with_default_handler(tricky).has_value());
    ASSERT_TRUE(open_with_default_handler("https://example.test/a?b=c&d").has_value());
    EXPECT_EQ(opener.wait_for_calls(2),
              (std::vector<XdgOpenCall>{{1, tricky}, {1, "https://example.test/a?b=c&d"}}));
}

TEST(ShellOpener, ReportsWhenXdgOpenCannotBeStarted) {
    FakeXdgOpen opener;
    std::string saved = getenv("PATH");
    setenv("PATH", opener.empty_folder().c_str(), 1);
    auto result = open_with_default_handler("https://example.test/");
    setenv("PATH", saved.c_str(), 1);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "start xdg-open: No such file or directory");
}

}  // namespace
}  // namespace zemvari::platform
