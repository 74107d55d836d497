#include "zemvari/core/crash_scrub.h"

#include <gtest/gtest.h>

namespace zemvari::core {
namespace {

using platform::CrashEvent;
using platform::CrashException;

CrashEvent identifying_event() {
    CrashEvent event;
    event.user = nlohmann::json{{"id", "ann"}};
    event.server_name = "anns-laptop";
    event.request = nlohmann::json{{"url", "https://example.test/"}};
    event.contexts = {{"device", {{"arch", "x86_64"}}}, {"os", {{"name", "Linux"}}}};
    event.tags = {{"user", "ann"}, {"server_name", "a"},   {"hostname", "b"},
                  {"device", "c"}, {"device.family", "d"}, {"screen", "main"}};
    platform::Breadcrumb crumb;
    crumb.message = "Bearer abc";
    event.breadcrumbs.push_back(crumb);
    return event;
}

TEST(ScrubCrashEvent, StripsIdentifyingFieldsAndKeepsTheRest) {
    auto sent = scrub_crash_event(identifying_event());
    ASSERT_TRUE(sent.has_value());
    EXPECT_FALSE(sent->user.has_value());
    EXPECT_FALSE(sent->server_name.has_value());
    EXPECT_FALSE(sent->request.has_value());
    EXPECT_EQ(sent->contexts.count("device"), 0u);
    EXPECT_EQ(sent->contexts.count("os"), 1u);
    EXPECT_EQ(sent->tags, (std::map<std::string, std::string>{{"screen", "main"}}));
    ASSERT_EQ(sent->breadcrumbs.size(), 1u);  // breadcrumbs are not the filter's business
}

struct DropCase {
    const char* name;
    std::optional<std::string> message;
    std::vector<CrashException> exceptions;
    bool sent;
    friend void PrintTo(const DropCase& c, std::ostream* out) { *out << c.name; }
};

class ScrubCrashEventDrop : public ::testing::TestWithParam<DropCase> {};

TEST_P(ScrubCrashEventDrop, DropsEventsWhoseTextsStillHoldAMarker) {
    CrashEvent event = identifying_event();
    event.message = GetParam().message;
    event.exceptions = GetParam().exceptions;
    EXPECT_EQ(scrub_crash_event(event).has_value(), GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScrubCrashEventDrop,
    ::testing::Values(DropCase{"private_path_in_message", "read /private/var/x failed", {}, false},
                      DropCase{"home_path_in_message",
                               "syncd start: I/O error: /home/ann/.local/share/x/key.pem: denied",
                               {},
                               false},
                      DropCase{"home_path_in_exception",
                               "clean",
                               {{"std::filesystem::filesystem_error", "/home/ann/x", "throw"}},
                               false},
                      DropCase{"secret_in_message", "header Cookie: a=b", {}, false},
                      DropCase{"clean_message", "[app] refresh failed", {}, true},
                      DropCase{
                          "marker_in_second_exception",
                          "clean",
                          {{"std::runtime_error", "timeout", "terminate"},
                           {"std::runtime_error", "missing Authorization header", "terminate"}},
                          false},
                      DropCase{"exception_without_value",
                               std::nullopt,
                               {{"std::bad_alloc", std::nullopt, "terminate"}},
                               true},
                      DropCase{"neither_message_nor_exceptions", std::nullopt, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zemvari::core
