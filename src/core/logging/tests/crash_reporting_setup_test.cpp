#include "zemvari/core/crash_reporting_setup.h"

#include <gtest/gtest.h>

#include <chrono>

#include "loopback_receiver.h"
#include "zemvari/core/log_event.h"

namespace zemvari::core {
namespace {

using namespace std::chrono_literals;
using platform::CrashTransport;
using platform::testing::envelope_event;
using platform::testing::LoopbackReceiver;

TEST(CrashReportingSetup, PageFaultArrivesAsOneScrubbedFatalEvent) {
    LoopbackReceiver receiver;
    auto guard = start_crash_reporting(
        {"  " + receiver.dsn() + "\n", "\u3000zemvari-windows@0.7.2 ", "production\u00A0"},
        CrashTransport::AllowLoopbackHttpForTests);
    ASSERT_TRUE(guard.has_value()) << guard.error();
    ASSERT_TRUE(guard->active());

    log_event("fault", "overview", "refresh crashed");
    guard->close();

    auto requests = receiver.wait_for_requests(1, 5s);
    ASSERT_EQ(requests.size(), 1u);
    auto event = envelope_event(requests[0].body);
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_TRUE(event["message"].get<std::string>().starts_with("[overview] "));
    EXPECT_EQ(event["release"], "zemvari-windows@0.7.2");
    EXPECT_EQ(event["environment"], "production");
    for (const char* field : {"user", "server_name", "request", "tags"}) {
        EXPECT_FALSE(event.contains(field)) << field;
    }
    EXPECT_FALSE(event["contexts"].contains("device"));
    EXPECT_EQ(event["breadcrumbs"]["values"].back()["level"], "fatal");
}

struct BlankCase {
    const char* name;
    bool blank_endpoint;
    const char* release;
    const char* environment;
    friend void PrintTo(const BlankCase& c, std::ostream* out) { *out << c.name; }
};

class CrashReportingBlankSetting : public ::testing::TestWithParam<BlankCase> {};

TEST_P(CrashReportingBlankSetting, SendsNothing) {
    LoopbackReceiver receiver;
    const BlankCase& c = GetParam();
    std::string endpoint = c.blank_endpoint ? " \t\u3000\u2028" : receiver.dsn();
    auto guard = start_crash_reporting({endpoint, c.release, c.environment},
                                       CrashTransport::AllowLoopbackHttpForTests);
    ASSERT_TRUE(guard.has_value()) << guard.error();
    EXPECT_FALSE(guard->active());
    EXPECT_FALSE(platform::crash_reporting_active());
    log_event("fault", "app", "nobody hears this");
    platform::crash_report_fatal_error("nor this");
    EXPECT_TRUE(receiver.wait_for_requests(1, 300ms).empty());
}

INSTANTIATE_TEST_SUITE_P(Settings, CrashReportingBlankSetting,
                         ::testing::Values(BlankCase{"blank_endpoint", true,
                                                     "zemvari-windows@0.7.2", "production"},
                                           BlankCase{"empty_release", false, "", "production"},
                                           BlankCase{"spaces_release", false, "   ", "production"},
                                           BlankCase{"unicode_space_environment", false,
                                                     "zemvari-windows@0.7.2", "\u00A0\u3000"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CrashReportingSetup, MalformedOrPlainHttpEndpointIsAnError) {
    EXPECT_FALSE(start_crash_reporting({"not a dsn", "r", "e"}).has_value());
    auto plain =
        start_crash_reporting({"http://0123456789abcdef0123456789abcdef@127.0.0.1:9/42", "r", "e"});
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error(), "crash-report endpoint must use https");
}

}  // namespace
}  // namespace zemvari::core
