#include "zemvari/core/log_sanitizer.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace zemvari::core {
namespace {

struct SanitizeCase {
    const char* name;
    const char* input;
    const char* expected;
    friend void PrintTo(const SanitizeCase& c, std::ostream* out) { *out << c.name; }
};

std::string case_name(const ::testing::TestParamInfo<SanitizeCase>& info) {
    return info.param.name;
}

class SanitizeLogText : public ::testing::TestWithParam<SanitizeCase> {};

TEST_P(SanitizeLogText, RedactsWordsAndJoinsThemWithSingleSpaces) {
    const std::string once = sanitize_log_text(GetParam().input);
    EXPECT_EQ(once, GetParam().expected);
    EXPECT_EQ(sanitize_log_text(once), once) << "sanitising twice changed the text";
}

INSTANTIATE_TEST_SUITE_P(
    WhiteSpace, SanitizeLogText,
    ::testing::Values(SanitizeCase{"empty", "", ""},
                      SanitizeCase{"spaces_and_line_breaks", "  \n \r\n  ", ""},
                      SanitizeCase{"tab_and_crlf", "  a\tb\r\nc  ", "a b c"},
                      SanitizeCase{"line_breaks", "line one\nline two\rthree",
                                   "line one line two three"},
                      // U+00A0, U+2003, U+3000, U+0085, U+202F, U+205F, U+1680, U+2028,
                      // U+2029, vertical tab, form feed
                      SanitizeCase{"unicode_spaces",
                                   "a\u00A0b\u2003c\u3000d\u0085e\u202Ff\u205Fg\u1680h\u2028i"
                                   "\u2029j\vk\fl",
                                   "a b c d e f g h i j k l"},
                      // U+FEFF and U+200B are not white space
                      SanitizeCase{"not_white_space", "a\uFEFFb \u200B", "a\uFEFFb \u200B"}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    UserPaths, SanitizeLogText,
    ::testing::Values(
        SanitizeCase{"windows_path", "open C:\\Users\\ann\\notes.txt now", "open <path> now"},
        SanitizeCase{"capital_drive_and_users", "c:\\USERS\\ann", "<path>"},
        SanitizeCase{"forward_slash_windows_path", "C:/Users/ann", "<path>"},
        SanitizeCase{"backslash_users", "\\Users\\ann", "<path>"},
        SanitizeCase{"mac_users", "/Users/ann/Library", "<path>"},
        SanitizeCase{"var_folder", "file:///VAR/folders/x", "<path>"},
        SanitizeCase{"private_folder", "/private/tmp/x", "<path>"},
        SanitizeCase{"linux_home", "/home/ann/.config/zemvari", "<path>"},
        SanitizeCase{"daemon_start_line",
                     "detail=syncd start: I/O error: "
                     "/home/ann/.local/share/dev.pellack.zemvari.windows/syncd/key.pem: Permission "
                     "denied",
                     "detail=syncd start: I/O error: <path> Permission denied"},
        SanitizeCase{"home_in_capitals", "/HOME/ann", "<path>"},
        SanitizeCase{"not_under_home", "/homestead/x /home", "/homestead/x /home"},
        SanitizeCase{"path_and_secret", "/Users/ann/password.txt", "<path>"}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Secrets, SanitizeLogText,
    ::testing::Values(SanitizeCase{"bearer", "Bearer abc", "<redacted> abc"},
                      SanitizeCase{"apikey", "APIKEY=1", "<redacted>"},
                      SanitizeCase{"password", "password: hunter2", "<redacted> hunter2"},
                      SanitizeCase{"signature", "X-Zemvari-Signature:abc", "<redacted>"},
                      SanitizeCase{"authorization", "AUTHORIZATION:", "<redacted>"},
                      SanitizeCase{"set_cookie", "Set-Cookie:", "<redacted>"},
                      SanitizeCase{"api_key", "api_key=x", "<redacted>"},
                      SanitizeCase{"openai_key", "key SK-proj-123", "key <redacted>"},
                      SanitizeCase{"bare_secret_stays", "secret", "secret"},
                      SanitizeCase{"secret_equals", "secret=abc", "<redacted>"},
                      SanitizeCase{"token_is_no_native_marker", "token=abc", "token=abc"},
                      SanitizeCase{"already_sanitised", "<path> <redacted>", "<path> <redacted>"}),
    case_name);

// Letters outside ASCII are never folded: neither look-alikes (Cyrillic e, U+0435) nor capitals
// that Unicode folds to ASCII (Kelvin sign U+212A to k, long s U+017F to s).
INSTANTIATE_TEST_SUITE_P(
    NonAsciiLookAlikes, SanitizeLogText,
    ::testing::Values(SanitizeCase{"cyrillic_e", "b\u0435arer", "b\u0435arer"},
                      SanitizeCase{"kelvin_sign", "s\u212A-abc", "s\u212A-abc"},
                      SanitizeCase{"long_s", "\u017Fk-abc", "\u017Fk-abc"},
                      SanitizeCase{"long_s_in_path", "/U\u017Fers/ann", "/U\u017Fers/ann"},
                      SanitizeCase{"long_s_in_windows_path", "C:\\U\u017Fers\\ann",
                                   "C:\\U\u017Fers\\ann"}),
    case_name);

TEST(HomeFolderMarker, IsTheFolderWithOneTrailingSlashOrNothing) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/root", "/root/"},
        {"/var/lib/x/", "/var/lib/x/"},
        {"/srv/Ann//", "/srv/ann/"},
        {"/", ""},
        {"//", ""},
        {"", ""},
        {"relative/home", ""},
    };
    for (const auto& [home, marker] : cases) EXPECT_EQ(home_folder_marker(home), marker) << home;
}

// The home folder is read once per process, so each case runs in a fresh one.
TEST(HomeFolderMarker, TheUsersActualHomeIsAUserPathWhereverItLies) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto sanitised_under = [](const char* home, std::string path) {
        if (home) {
            setenv("HOME", home, 1);
        } else {
            unsetenv("HOME");
        }
        const std::string text = "open " + path + "/.local/share/key.pem: denied";
        std::exit(sanitize_log_text(text) == "open <path> denied" ? 0 : 1);
    };
    for (const char* home : {"/root", "/srv/zemvari", "/var/lib/x"}) {
        EXPECT_EXIT(sanitised_under(home, home), ::testing::ExitedWithCode(0), "") << home;
    }
    // Without a usable $HOME, the password database names the folder.
    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    for (const char* unusable : {static_cast<const char*>(nullptr), "/", "relative"}) {
        EXPECT_EXIT(sanitised_under(unusable, entry->pw_dir), ::testing::ExitedWithCode(0), "")
            << (unusable ? unusable : "unset");
    }
    // A home of "/" does not turn every path and address into one.
    EXPECT_EXIT(
        {
            setenv("HOME", "/", 1);
            std::exit(contains_user_path("https://example.test/a /tmp/x") ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(LogMarkers, MatchAnywhereInAnyAsciiCaseAndNeverOnEmptyText) {
    EXPECT_TRUE(contains_user_path("see c:/USERS/ann please"));
    EXPECT_TRUE(contains_secret_marker("a CoOkIe here"));
    EXPECT_FALSE(contains_user_path(""));
    EXPECT_FALSE(contains_secret_marker(""));
    EXPECT_EQ(redact_log_word("/Users/x?password=1"), "<path>");
    EXPECT_EQ(redact_log_word("bearer"), "<redacted>");
    EXPECT_EQ(redact_log_word("plain"), "plain");
}

}  // namespace
}  // namespace zemvari::core
