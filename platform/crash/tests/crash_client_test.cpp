#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "loopback_receiver.h"
#include "test_files.h"
#include "zemvari/platform/crash_reporting.h"
#include "zemvari/platform/log_plugin.h"

namespace zemvari::platform {
namespace {

using namespace std::chrono_literals;
using testing::envelope_event;
using testing::LoopbackReceiver;

constexpr auto kArrival = 5s;  // generous: the events go over loopback

CrashClientOptions options_for(const LoopbackReceiver& receiver, BeforeSend filter = nullptr) {
    return {receiver.dsn(), "zemvari-windows@0.7.2", "production", std::move(filter),
            CrashTransport::AllowLoopbackHttpForTests};
}

CrashReportGuard install(CrashClientOptions options) {
    auto guard = install_crash_client(std::move(options));
    if (!guard) throw std::runtime_error(guard.error());
    return std::move(*guard);
}

TEST(CrashClient, PostsOneEnvelopePerEventWithTheRecentBreadcrumbs) {
    LoopbackReceiver receiver;
    CrashReportGuard guard = install(options_for(receiver));
    for (int i = 0; i < 105; ++i) {
        crash_add_breadcrumb({"default", std::chrono::system_clock::now(), CrashLevel::Info, "app",
                              "step " + std::to_string(i)});
    }
    crash_capture_message("[app] it broke", CrashLevel::Error);

    auto requests = receiver.wait_for_requests(1, kArrival);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].head.starts_with("POST /api/42/envelope/ HTTP/1.1\r\n"));
    EXPECT_NE(requests[0].head.find("Content-Type: application/x-sentry-envelope"),
              std::string::npos);
    EXPECT_NE(requests[0].head.find(std::string("sentry_key=") + LoopbackReceiver::kPublicKey),
              std::string::npos);

    const std::string& body = requests[0].body;
    std::size_t first = body.find('\n');
    std::size_t second = body.find('\n', first + 1);
    auto header = nlohmann::json::parse(body.substr(0, first));
    auto item = nlohmann::json::parse(body.substr(first + 1, second - first - 1));
    auto event = envelope_event(body);
    EXPECT_EQ(header["event_id"], event["event_id"]);
    EXPECT_EQ(event["event_id"].get<std::string>().size(), 32u);
    EXPECT_EQ(item["type"], "event");
    EXPECT_EQ(item["length"], event.dump().size());
    EXPECT_EQ(event["level"], "error");
    EXPECT_EQ(event["message"], "[app] it broke");
    EXPECT_EQ(event["release"], "zemvari-windows@0.7.2");
    EXPECT_EQ(event["environment"], "production");
    EXPECT_FALSE(event.contains("user"));
    EXPECT_FALSE(event.contains("server_name"));
    const auto& crumbs = event["breadcrumbs"]["values"];
    ASSERT_EQ(crumbs.size(), 100u);
    EXPECT_EQ(crumbs.front()["message"], "step 5");
    EXPECT_EQ(crumbs.back()["message"], "step 104");
    EXPECT_EQ(crumbs.back()["type"], "default");
    EXPECT_EQ(crumbs.back()["level"], "info");
    EXPECT_EQ(crumbs.back()["category"], "app");
}

TEST(CrashClient, EventsTheFilterDropsNeverLeave) {
    LoopbackReceiver receiver;
    BeforeSend drop_paths = [](CrashEvent event) -> std::optional<CrashEvent> {
        if (event.message && event.message->find("/Users/") != std::string::npos) return {};
        event.tags.clear();
        return event;
    };
    CrashReportGuard guard = install(options_for(receiver, drop_paths));
    crash_capture_message("opened /Users/ann/notes", CrashLevel::Error);
    crash_capture_message("clean", CrashLevel::Warning);
    guard.close();

    auto requests = receiver.wait_for_requests(2, 200ms);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(envelope_event(requests[0].body)["message"], "clean");
    EXPECT_EQ(envelope_event(requests[0].body)["level"], "warning");
}

TEST(CrashClient, CloseSendsPendingEventsBeforeItReturns) {
    LoopbackReceiver receiver;
    CrashReportGuard guard = install(options_for(receiver));
    for (int i = 0; i < 3; ++i) crash_capture_message("pending", CrashLevel::Error);
    guard.close();
    EXPECT_FALSE(crash_reporting_active());
    EXPECT_EQ(receiver.wait_for_requests(3, 0ms).size(), 3u);
    crash_capture_message("after close", CrashLevel::Error);  // no client: nothing happens
    EXPECT_EQ(receiver.wait_for_requests(4, 100ms).size(), 3u);
}

TEST(CrashClient, CloseGivesUpOnAServiceThatNeverAnswers) {
    LoopbackReceiver receiver(LoopbackReceiver::Mode::Stall);
    CrashReportGuard guard = install(options_for(receiver));
    crash_capture_message("stuck", CrashLevel::Error);
    ASSERT_EQ(receiver.wait_for_requests(1, kArrival).size(), 1u);
    auto started = std::chrono::steady_clock::now();
    guard.close();
    // The transfer itself would time out after 30 s; close stops it after its 2 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
}

TEST(CrashClient, FatalErrorsArriveAtLevelFatal) {
    LoopbackReceiver receiver;
    CrashReportGuard guard = install(options_for(receiver));
    crash_report_fatal_error("unable to create thread with 8MiB stack");
    auto requests = receiver.wait_for_requests(1, 0ms);  // already sent: it waits for delivery
    ASSERT_EQ(requests.size(), 1u);
    auto event = envelope_event(requests[0].body);
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["exception"]["values"][0]["value"], "unable to create thread with 8MiB stack");
    EXPECT_EQ(event["exception"]["values"][0]["mechanism"]["handled"], false);
}

TEST(CrashClientDeathTest, AnUncaughtExceptionIsReportedBeforeTheProcessStops) {
#if defined(__SANITIZE_ADDRESS__)
    // The death test forks while the receiver's thread runs; under AddressSanitizer the child can
    // then block forever on an allocator lock that thread held. The plain build runs it.
    GTEST_SKIP() << "forking beside a running thread can deadlock AddressSanitizer's allocator";
#endif
    LoopbackReceiver receiver;
    EXPECT_EXIT(
        {
            CrashReportGuard guard = install(options_for(receiver));
            std::thread([] { throw std::runtime_error("config table is corrupt"); }).join();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    auto requests = receiver.wait_for_requests(1, kArrival);
    ASSERT_EQ(requests.size(), 1u);
    auto event = envelope_event(requests[0].body);
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["exception"]["values"][0]["type"], "std::runtime_error");
    EXPECT_EQ(event["exception"]["values"][0]["value"], "config table is corrupt");
}

// The client's own lines in a log of the test's own.
class CrashClientLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        LogSettings settings;
        settings.folder = folder_.path();
        settings.write_stdout = false;
        auto log = install_log_plugin(settings);
        ASSERT_TRUE(log.has_value()) << log.error();
        log_.emplace(std::move(*log));
    }
    // The lines of the log that the crash client wrote, without their time stamps.
    std::vector<std::string> crash_lines() const {
        std::vector<std::string> lines;
        std::istringstream text(
            zemvari::test_support::read_text_file(folder_.path() / "zemvari.log"));
        for (std::string line; std::getline(text, line);) {
            const auto at = line.find("[zemvari::crash] ");
            if (at != std::string::npos) lines.push_back(line.substr(at + 17));
        }
        return lines;
    }

    zemvari::test_support::ScopedTempFolder folder_{"zemvari-crash-log"};
    std::optional<LogGuard> log_;
};

TEST_F(CrashClientLogTest, LongTextsAndManyBreadcrumbsAreTrimmedToFitTheService) {
    LoopbackReceiver receiver;
    CrashReportGuard guard = install(options_for(receiver));
    const std::string long_text(12'000, 'x');
    const std::string escaped_text(12'000, '\x01');  // six bytes each once escaped
    for (int i = 0; i < 100; ++i) {
        crash_add_breadcrumb({"default", std::chrono::system_clock::now(), CrashLevel::Info, "app",
                              std::to_string(i) + " " + (i < 50 ? long_text : escaped_text)});
    }
    crash_capture_message("\xC3\xA9" + long_text, CrashLevel::Error);
    guard.close();

    auto requests = receiver.wait_for_requests(1, 0ms);
    ASSERT_EQ(requests.size(), 1u);
    const std::string& body = requests[0].body;
    const std::size_t item_start = body.find('\n', body.find('\n') + 1) + 1;
    const std::size_t item_size = body.find('\n', item_start) - item_start;
    EXPECT_LE(item_size, 1'000'000u);
    auto event = envelope_event(body);
    const std::string message = event["message"];
    EXPECT_EQ(message.size(), 8192u);
    EXPECT_TRUE(message.starts_with("\xC3\xA9xxx"));
    EXPECT_TRUE(message.ends_with("x..."));
    const auto& crumbs = event["breadcrumbs"]["values"];
    ASSERT_FALSE(crumbs.empty());
    EXPECT_LT(crumbs.size(), 100u);  // the oldest gave way
    EXPECT_TRUE(crumbs.back()["message"].get<std::string>().starts_with("99 \x01"));
    for (const auto& crumb : crumbs) EXPECT_LE(crumb["message"].get<std::string>().size(), 8192u);
    EXPECT_TRUE(crash_lines().empty());
}

TEST_F(CrashClientLogTest, ARateLimitPausesSendingAndTheQueueKeepsItsBound) {
    LoopbackReceiver receiver(LoopbackReceiver::Mode::RateLimitFirst);
    CrashReportGuard guard = install(options_for(receiver));
    crash_report_fatal_error("first");  // returns once the 429 has been read
    ASSERT_EQ(receiver.wait_for_requests(1, 0ms).size(), 1u);
    for (int i = 0; i < 40; ++i)
        crash_capture_message("queued " + std::to_string(i), CrashLevel::Error);

    // Nothing is posted while the pause lasts; then the 30 queued events go, the rest were
    // dropped when the queue was full.
    EXPECT_EQ(receiver.wait_for_requests(2, 300ms).size(), 1u);
    auto requests = receiver.wait_for_requests(31, kArrival);
    ASSERT_EQ(requests.size(), 31u);
    EXPECT_EQ(envelope_event(requests[1].body)["message"], "queued 0");
    EXPECT_EQ(envelope_event(requests[30].body)["message"], "queued 29");
    guard.close();
    EXPECT_EQ(receiver.wait_for_requests(32, 0ms).size(), 31u);
    EXPECT_EQ(crash_lines(),
              std::vector<std::string>{"crash report refused: HTTP 429, sending again in 1 s"});
}

TEST_F(CrashClientLogTest, AClosedClientDoesNotWaitOutAPause) {
    LoopbackReceiver receiver(LoopbackReceiver::Mode::RateLimitFirst);
    CrashReportGuard guard = install(options_for(receiver));
    crash_report_fatal_error("first");
    crash_capture_message("waits", CrashLevel::Error);
    const auto started = std::chrono::steady_clock::now();
    guard.close();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 900ms);
    EXPECT_EQ(receiver.wait_for_requests(2, 0ms).size(), 1u);
}

TEST_F(CrashClientLogTest, EachRefusedEventLeavesOneLogLine) {
    LoopbackReceiver receiver(LoopbackReceiver::Mode::Refuse);
    CrashReportGuard guard = install(options_for(receiver));
    crash_capture_message("too big for them", CrashLevel::Error);
    crash_capture_message("this one too", CrashLevel::Error);
    guard.close();
    EXPECT_EQ(receiver.wait_for_requests(2, 0ms).size(), 2u);
    EXPECT_EQ(crash_lines(), (std::vector<std::string>{"crash report refused: HTTP 413",
                                                       "crash report refused: HTTP 413"}));
}

TEST(CrashClient, OneClientAtATimeAndNoneMeansNoEffect) {
    EXPECT_FALSE(crash_reporting_active());
    crash_add_breadcrumb({});
    crash_capture_message("nobody listens", CrashLevel::Fatal);
    crash_report_fatal_error("nobody listens");

    LoopbackReceiver receiver;
    CrashReportGuard guard = install(options_for(receiver));
    EXPECT_TRUE(guard.active());
    auto second = install_crash_client(options_for(receiver));
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), "crash reporting is set up already");
    EXPECT_FALSE(CrashReportGuard().active());
}

}  // namespace
}  // namespace zemvari::platform
