/*
 * Runs open_external_url against a fake xdg-open that records its calls, covering approved
 * addresses, near misses and failures of the opener. Each request is driven to its end before the
 * test goes on, and the recorded calls are then awaited by number. Addresses come from the allow
 * list itself, so the tests fix its shape and order but not the full values.
 */
#include "zemvari/core/external_links.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "fake_xdg_open.h"

namespace zemvari::core {
namespace {

using platform::testing::FakeXdgOpen;
using platform::testing::XdgOpenCall;

constexpr const char* kRefused = "only approved external URLs can be opened";

// The coroutine takes its own string, so the view need not outlive the call that makes it.
std::expected<void, std::string> open_now(std::string_view url) {
    return platform::testing::run_to_end(open_external_url(std::string(url)));
}

TEST(ExternalLinks, TheAllowListHoldsTheFiveConfiguredAddresses) {
    const auto& allowed = external_url_allow_list();
    EXPECT_TRUE(allowed[0].starts_with("mailto:"));
    // Index 0 is the mail address, so the checks for web addresses begin at 1.
    for (std::size_t i = 1; i < allowed.size(); ++i) {
        EXPECT_TRUE(allowed[i].starts_with("https://")) << allowed[i];
        EXPECT_TRUE(allowed[i].ends_with("/")) << allowed[i];
    }
    EXPECT_TRUE(allowed[1].ends_with("/zemvari/"));
    EXPECT_TRUE(allowed[2].ends_with("/zemvari/support/"));
    EXPECT_TRUE(allowed[3].ends_with("/zemvari/terms/"));
    EXPECT_TRUE(allowed[4].ends_with("/zemvari-privacy/"));
}

TEST(ExternalLinks, EachApprovedAddressIsOpenedExactlyAsConfigured) {
    FakeXdgOpen opener;
    std::vector<XdgOpenCall> expected;
    for (std::string_view url : external_url_allow_list()) {
        auto opened = open_now(url);
        EXPECT_TRUE(opened.has_value()) << url << ": " << opened.error();
        expected.push_back({1, std::string(url)});
    }
    // The recorded calls are compared in order of their argument, not in the order of opening, so
    // the expected ones are sorted the same way.
    std::sort(expected.begin(), expected.end(),
              [](const auto& a, const auto& b) { return a.argument < b.argument; });
    EXPECT_EQ(opener.wait_for_calls(expected.size()), expected);
}

// Near misses of every approved address, and addresses that were never approved.
std::vector<std::string> refused_addresses() {
    std::vector<std::string> refused = {"", " ", "javascript:alert(1)", "file:///etc/passwd",
                                        "https://example.test/zemvari/"};
    for (std::string_view url : external_url_allow_list()) {
        std::string exact(url);
        std::string upper = exact;
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF, which a plain char can hold.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        refused.push_back(upper);
        refused.push_back(exact + " ");
        refused.push_back(" " + exact);
        refused.push_back(exact + "?ref=app");
        refused.push_back(exact + "#top");
        refused.push_back(exact + "\n");
        refused.push_back(exact + "\t");
        // Encoded as C2 85, this reaches the two-byte branch of the control character scan; the
        // newline and tab above take the single-byte one.
        refused.push_back(exact + "\u0085");
        refused.push_back(exact + "/");
        // Drops the last character, which for the web addresses is the closing slash: a browser
        // might treat both forms alike, but the exact comparison does not.
        refused.push_back(exact.substr(0, exact.size() - 1));
        // Built from a count and a character because the literal "\0" would convert to an empty
        // string and leave the address unchanged.
        refused.push_back(std::string(1, '\0') + exact);
    }
    return refused;
}

TEST(ExternalLinks, EverythingElseIsRefusedWithOneTextAndNothingOpens) {
    FakeXdgOpen opener;
    for (const std::string& url : refused_addresses()) {
        auto opened = open_now(url);
        ASSERT_FALSE(opened.has_value()) << url;
        EXPECT_EQ(opened.error(), kRefused) << url;
    }
    // An approved address afterwards is the only call the opener records.
    ASSERT_TRUE(open_now(external_url_allow_list()[4]).has_value());
    EXPECT_EQ(opener.wait_for_calls(1),
              (std::vector<XdgOpenCall>{{1, std::string(external_url_allow_list()[4])}}));
}

TEST(ExternalLinks, AnOpenerThatCannotStartOrFailsIsReported) {
    {
        FakeXdgOpen opener;
        // Copied into a string at once, since the setenv below may invalidate the pointer getenv
        // returned.
        std::string saved = getenv("PATH");
        setenv("PATH", opener.empty_folder().c_str(), 1);
        auto opened = open_now(external_url_allow_list()[0]);
        // Put back before the assertions: a failing ASSERT_FALSE leaves the test at once and would
        // keep the changed PATH for the tests after it.
        setenv("PATH", saved.c_str(), 1);
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error(), "open external URL: start xdg-open: No such file or directory");
    }
    FakeXdgOpen nothing_can_open_it("exit 3");
    auto opened = open_now(external_url_allow_list()[4]);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(),
              "open external URL: xdg-open found no program to open it (exit status 3)");
}

}  // namespace
}  // namespace zemvari::core
