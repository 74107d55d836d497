/*
 * Checks how window labels are matched against patterns and how the authority combines grants and
 * denials for a command, a window label and whether the page is local.
 */
#include <gtest/gtest.h>

#include "zemvari/platform/context.h"

namespace zemvari::platform {
namespace {

// A pattern must cover the whole label and is case-sensitive.
TEST(GlobMatch, MatchesWindowLabels) {
    EXPECT_TRUE(glob_match("main", "main"));
    EXPECT_FALSE(glob_match("main", "main2"));
    EXPECT_FALSE(glob_match("main", "Main"));
    EXPECT_TRUE(glob_match("*", "anything"));
    EXPECT_TRUE(glob_match("ma?n", "main"));
    EXPECT_TRUE(glob_match("*-console", "openai-console"));
    EXPECT_FALSE(glob_match("*-console", "openai-consoles"));
}

TEST(RuntimeAuthority, GrantsOnlyTheNamedWindowAndLocalPages) {
    RuntimeAuthority authority;
    authority.allowed_commands["plugin:autostart|enable"] = {CommandGrant{true, "main"}};
    EXPECT_TRUE(authority.allows("plugin:autostart|enable", "main", true));
    EXPECT_FALSE(authority.allows("plugin:autostart|enable", "main", false));
    EXPECT_FALSE(authority.allows("plugin:autostart|enable", "claude-signin", true));
    // A command with no grant at all is refused.
    EXPECT_FALSE(authority.allows("plugin:window|close", "main", true));

    // The earlier grant is still in place, so this shows that a matching denial outweighs it; "*"
    // covers "main".
    authority.denied_commands["plugin:autostart|enable"] = {CommandGrant{false, "*"}};
    EXPECT_FALSE(authority.allows("plugin:autostart|enable", "main", true));
}

}  // namespace
}  // namespace zemvari::platform
