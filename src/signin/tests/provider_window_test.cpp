// Provider windows over a stand-in window system: the options, the profile folder's name and
// its removal, and the key-page table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "fake_windows.h"
#include "zemvari/signin/api_console.h"
#include "zemvari/signin/provider_window.h"

namespace zemvari::signin {
namespace {

using testing::FakeWindowSystem;

TEST(SanitizeWindowLabelTest, KeepsFolderSafeAsciiAndReplacesEachOtherCharacter) {
    EXPECT_EQ(sanitize_window_label("claude-signin"), "claude-signin");
    EXPECT_EQ(sanitize_window_label("a b/c"), "a-b-c");
    // One "-" stands for one character, not one byte: the accented letter is two bytes long but
    // gives a single dash. In the next line the dot and the four-byte emoji give one dash each.
    EXPECT_EQ(sanitize_window_label("\xC3\xA9"), "-");
    EXPECT_EQ(sanitize_window_label("x_Y9.\xF0\x9F\x98\x80"), "x_Y9--");
}

// Gives each test its own window system and a temporary folder named after the process, so test
// processes running side by side do not remove each other's folders. `system` has to be declared
// before `app`, because members are initialised in that order and `app` takes its builder from
// `system`.
struct ProviderWindowFixture : ::testing::Test {
    std::filesystem::path temp = std::filesystem::path(::testing::TempDir()) /
                                 ("provider-window-" + std::to_string(::getpid()));
    std::shared_ptr<FakeWindowSystem> system = std::make_shared<FakeWindowSystem>();
    platform::AppHandle app =
        platform::AppHandle::create_detached({}, nullptr, 1, system->builder());

    void SetUp() override {
        // Has to happen before a window is opened: the profile folders are expected directly under
        // `temp`, and TearDown removes whatever is left there.
        std::filesystem::create_directories(temp);
        ::setenv("TMPDIR", temp.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(temp); }

    // Polls every 20 ms and returns as soon as the folder is gone, so a generous limit costs time
    // only when the removal is late. The deadline is tested first, so a limit of zero gives false
    // without looking.
    static bool gone_within(const std::filesystem::path& dir, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!std::filesystem::exists(dir)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

TEST_F(ProviderWindowFixture, AnIsolatedWindowGetsAFreshFolderThatGoesOneSecondAfterRelease) {
    auto first =
        open_provider_webview(app, "claude signin", "https://example.test/login", "Sign in", true);
    ASSERT_TRUE(first) << first.error();
    // A reference into the list of recorded builds. It is not used after further windows are
    // opened, since a growing container may move its elements.
    const auto& options = system->built.at(0);
    EXPECT_EQ(options.label, "claude signin");  // the raw label goes to the window
    EXPECT_EQ(options.url, "https://example.test/login");
    EXPECT_EQ(options.title, "Sign in");
    EXPECT_EQ(options.width, 900.0);
    EXPECT_EQ(options.height, 700.0);
    EXPECT_EQ(options.user_agent, kProviderUserAgent);
    // Pins the length beside the comparison with the constant, so an accidental edit of the
    // constant itself is noticed too.
    EXPECT_EQ(options.user_agent.size(), 117u);
    ASSERT_TRUE(options.data_directory);
    EXPECT_EQ(options.data_directory, first->profile_dir);
    const std::string name = options.data_directory->filename().string();
    EXPECT_EQ(options.data_directory->parent_path(), temp);
    std::smatch parts;
    // The folder name carries the cleaned label, with "claude signin" turned into "claude-signin",
    // then the process id, a number of at least 19 digits and the counter that the checks below
    // use.
    ASSERT_TRUE(std::regex_match(
        name, parts, std::regex(R"(zemvari-claude-signin-webview-(\d+)-(\d{19,})-(\d+))")))
        << name;
    EXPECT_EQ(parts[1], std::to_string(::getpid()));
    const auto counter = std::stoull(parts[3]);

    // A URL that does not parse still uses up a counter value; nothing is built.
    auto bad = open_provider_webview(app, "x", "not a url", "t", true);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("parse url: ")) << bad.error();
    // Still one: the address is parsed before the window system is asked for anything.
    EXPECT_EQ(system->built.size(), 1u);
    auto second = open_provider_webview(app, "other", "https://example.test/", "t", true);
    ASSERT_TRUE(second);
    // If the first window had counter 5, the failed attempt took 6 and this one has 7. No other
    // window may be opened in between, or the sum no longer holds.
    EXPECT_TRUE(second->profile_dir->string().ends_with("-" + std::to_string(counter + 2)));

    // Copied out because `first` is overwritten below, while the folder still has to be looked up
    // afterwards.
    const auto dir = *first->profile_dir;
    ASSERT_TRUE(std::filesystem::exists(dir));
    {
        ProviderWindow moved = std::move(*first);  // a moved-from record owns nothing
        // Destroys the moved-from record while `moved` still holds the folder, which must
        // therefore outlast the pause.
        first = std::unexpected("released");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(std::filesystem::exists(dir));
    }
    // The folder is released when `moved` leaves its scope, and removal follows about a second
    // later. Waiting 800 ms and then up to 1500 ms more allows 2.3 seconds in all, which leaves
    // room for a slow machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_TRUE(gone_within(dir, std::chrono::milliseconds(1500)));
    EXPECT_EQ(system->close_requests, 0);  // releasing never closes the window
}

TEST_F(ProviderWindowFixture, ARefusedWindowIsReportedAndItsFolderStillRemoved) {
    auto open = open_provider_webview(app, "claude-signin", "https://example.test/", "t", true);
    ASSERT_TRUE(open);
    auto refused = open_provider_webview(app, "claude-signin", "https://example.test/", "t", true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "build webview: a window with the label `claude-signin` already exists");
    // The window system records a build even when it refuses it, so the refused window's options
    // are at index 1. The record itself was never returned, and this is the only way to learn its
    // folder.
    const auto chosen = *system->built.at(1).data_directory;
    EXPECT_TRUE(gone_within(chosen, std::chrono::milliseconds(2500)));
    // Both windows share a label but not a folder, so cleaning up after the refused one must leave
    // the open one's profile in place.
    EXPECT_TRUE(std::filesystem::exists(*open->profile_dir));
}

TEST_F(ProviderWindowFixture, ADefaultProfileWindowHasNoFolder) {
    auto window = open_provider_webview(app, "openai-console", "https://example.test/", "t", false);
    ASSERT_TRUE(window);
    // Both sides are checked: the caller has no folder to release, and the window system was given
    // none.
    EXPECT_FALSE(window->profile_dir);
    EXPECT_FALSE(system->built.at(0).data_directory);
}

TEST(DetachedAppTest, WithoutAWindowSystemEveryBuildFails) {
    // No builder is passed, so the handle has nothing to create windows with and the failure comes
    // back as an error text.
    auto app = platform::AppHandle::create_detached({});
    auto window = open_provider_webview(app, "l", "https://example.test/", "t", false);
    ASSERT_FALSE(window);
    EXPECT_EQ(window.error(), "build webview: no window system is running");
}

TEST(ApiConsoleTest, EachSlugOpensItsPageAndOnlyTheExactSlugsAreKnown) {
    ProviderEndpoints endpoints;
    endpoints.openai_platform_origin = "https://platform.example.test";
    endpoints.gemini_origin = "https://studio.example.test";
    endpoints.anthropic_console_origin = "https://console.example.test";
    auto system = std::make_shared<FakeWindowSystem>();
    auto app = platform::AppHandle::create_detached({}, nullptr, 1, system->builder());

    struct Row {
        std::string slug, label, url, title;
    };
    const std::vector<Row> rows = {
        {"openai-api", "openai-console", "https://platform.example.test/api-keys",
         "OpenAI API keys"},
        {"gemini-api", "gemini-console", "https://studio.example.test/app/apikey",
         "Google Gemini API keys"},
        {"anthropic-api", "anthropic-console", "https://console.example.test/settings/admin-keys",
         "Anthropic Admin keys"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_TRUE(open_api_console_window(endpoints, app, rows[i].slug)) << rows[i].slug;
        // Index `i` fits because each of these first presses builds exactly one window.
        const auto& built = system->built.at(i);
        EXPECT_EQ(built.label, rows[i].label);
        EXPECT_EQ(built.url, rows[i].url);
        EXPECT_EQ(built.title, rows[i].title);
        EXPECT_FALSE(built.data_directory);
    }
    EXPECT_EQ(system->open_labels.size(), 3u);  // all three at once; none closed on release
    EXPECT_TRUE(system->brought_forward.empty());

    // A second press while its page is open brings that window forward and answers as the
    // first press did; once the user has closed it, the next press opens it again.
    auto again = open_api_console_window(endpoints, app, "openai-api");
    EXPECT_TRUE(again) << again.error();
    EXPECT_EQ(system->brought_forward, std::vector<std::string>{"openai-console"});
    EXPECT_EQ(system->open_labels.size(), 3u);
    // Plays the part of the user closing the window. The label is then free, so the next press
    // builds a window again and `brought_forward` stays at one entry.
    system->open_labels.erase("openai-console");
    ASSERT_TRUE(open_api_console_window(endpoints, app, "openai-api"));
    EXPECT_EQ(system->brought_forward.size(), 1u);
    EXPECT_EQ(system->built.back().label, "openai-console");

    // Matching does no trimming or case folding, and the subscription slugs are not console slugs.
    // The error repeats the slug exactly, trailing space included.
    for (const std::string slug :
         {"", "OpenAI-api", "openai-api ", "claude-subscription", "chatgpt-subscription"}) {
        auto unknown = open_api_console_window(endpoints, app, slug);
        ASSERT_FALSE(unknown);
        EXPECT_EQ(unknown.error(), "unknown provider slug: " + slug);
    }
}

}  // namespace
}  // namespace zemvari::signin
