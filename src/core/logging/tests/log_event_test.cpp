#include "zemvari/core/log_event.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "test_files.h"
#include "zemvari/core/crash_scrub.h"
#include "zemvari/platform/crash_reporting.h"
#include "zemvari/platform/log_plugin.h"

namespace zemvari::core {
namespace {

using platform::CrashEvent;
using platform::CrashLevel;
using platform::LogLevel;

constexpr const char* kStamp = "[2024-05-06][07:08:09]";

// The real log, in a folder of its own, and a real crash-report client whose filter records
// every event and sends none.
class LogEventTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::LogSettings settings;
        settings.folder = folder_.path();
        settings.write_stdout = false;
        settings.clock = [] { return platform::LocalTime{2024, 5, 6, 7, 8, 9}; };
        auto log = platform::install_log_plugin(settings);
        ASSERT_TRUE(log.has_value()) << log.error();
        log_.emplace(std::move(*log));
    }
    void TearDown() override {
        crash_.close();
        log_.reset();
    }

    void record_crash_events() {
        auto guard = platform::install_crash_client(
            {"http://0123456789abcdef0123456789abcdef@127.0.0.1:9/1", "zemvari-windows@0.7.2",
             "production",
             [events = events_](CrashEvent event) -> std::optional<CrashEvent> {
                 events->push_back(std::move(event));
                 return std::nullopt;
             },
             platform::CrashTransport::AllowLoopbackHttpForTests});
        ASSERT_TRUE(guard.has_value()) << guard.error();
        crash_ = std::move(*guard);
    }

    // The last breadcrumb, as the next event carries it.
    platform::Breadcrumb last_breadcrumb() {
        platform::crash_capture_message("probe", CrashLevel::Info);
        CrashEvent probe = events_->back();
        events_->pop_back();
        return probe.breadcrumbs.empty() ? platform::Breadcrumb{} : probe.breadcrumbs.back();
    }

    std::string log_text() const {
        return zemvari::test_support::read_text_file(folder_.path() / "zemvari.log");
    }

    zemvari::test_support::ScopedTempFolder folder_{"zemvari-events"};
    std::optional<platform::LogGuard> log_;
    platform::CrashReportGuard crash_;
    std::shared_ptr<std::vector<CrashEvent>> events_ = std::make_shared<std::vector<CrashEvent>>();
};

struct LevelCase {
    const char* name;
    const char* word;
    const char* log_level;
    CrashLevel breadcrumb_level;
    std::optional<CrashLevel> captured_level;
    friend void PrintTo(const LevelCase& c, std::ostream* out) { *out << c.name; }
};

class LogEventLevels : public LogEventTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LogEventLevels, LevelWordPicksLogLevelBreadcrumbAndCapture) {
    record_crash_events();
    const LevelCase& c = GetParam();
    log_event(c.word, "app", "hello");
    EXPECT_EQ(log_text(), std::string(kStamp) + "[" + c.log_level + "][app] hello\n");
    if (c.captured_level) {
        ASSERT_EQ(events_->size(), 1u);
        EXPECT_EQ(events_->front().level, *c.captured_level);
        EXPECT_EQ(events_->front().message, "[app] hello");
    } else {
        EXPECT_TRUE(events_->empty());
    }
    platform::Breadcrumb crumb = last_breadcrumb();
    EXPECT_EQ(crumb.type, "default");
    EXPECT_EQ(crumb.level, c.breadcrumb_level);
    EXPECT_EQ(crumb.category, "app");
    EXPECT_EQ(crumb.message, "hello");
}

INSTANTIATE_TEST_SUITE_P(
    Words, LogEventLevels,
    ::testing::Values(LevelCase{"debug", "debug", "DEBUG", CrashLevel::Debug, std::nullopt},
                      LevelCase{"DEBUG", "DEBUG", "DEBUG", CrashLevel::Debug, std::nullopt},
                      LevelCase{"info", "info", "INFO", CrashLevel::Info, std::nullopt},
                      LevelCase{"notice", "notice", "INFO", CrashLevel::Info, std::nullopt},
                      LevelCase{"error", "error", "ERROR", CrashLevel::Error, CrashLevel::Error},
                      LevelCase{"ERROR", "ERROR", "ERROR", CrashLevel::Error, CrashLevel::Error},
                      LevelCase{"fault", "fault", "ERROR", CrashLevel::Fatal, CrashLevel::Fatal},
                      LevelCase{"FaUlT", "FaUlT", "ERROR", CrashLevel::Fatal, CrashLevel::Fatal},
                      LevelCase{"warn", "warn", "INFO", CrashLevel::Info, std::nullopt},
                      LevelCase{"trace", "trace", "INFO", CrashLevel::Info, std::nullopt},
                      LevelCase{"empty", "", "INFO", CrashLevel::Info, std::nullopt},
                      LevelCase{"leading_space", " error", "INFO", CrashLevel::Info, std::nullopt},
                      LevelCase{"cyrillic_e", "\u0435rror", "INFO", CrashLevel::Info,
                                std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogEventTest, CategoryAndMessageAreSanitisedEverywhere) {
    record_crash_events();
    log_event("info", "   ", "");
    log_event("info", "C:\\Users\\ann", "x");
    log_event("fault", "sync\tpanel", "token Bearer abc\nopened /private/tmp/x");
    EXPECT_EQ(log_text(), std::string(kStamp) + "[INFO][app] \n" + kStamp + "[INFO][<path>] x\n" +
                              kStamp + "[ERROR][sync panel] token <redacted> abc opened <path>\n");
    ASSERT_EQ(events_->size(), 1u);
    EXPECT_EQ(events_->front().message, "[sync panel] token <redacted> abc opened <path>");
    // What log_event captures always passes the filter.
    EXPECT_TRUE(scrub_crash_event(events_->front()).has_value());
}

TEST_F(LogEventTest, WithoutACrashClientTheRecordIsStillWritten) {
    log_event("fault", "app", "no client");
    EXPECT_EQ(log_text(), std::string(kStamp) + "[ERROR][app] no client\n");
}

TEST_F(LogEventTest, SyncdLinesAreSanitisedAndLeaveNothingWithTheCrashClient) {
    record_crash_events();
    log_syncd_line(LogLevel::Warn, "start failed: password=1\nretrying in 2 s");
    log_syncd_line(LogLevel::Info, "listening on 7642");
    log_syncd_line(LogLevel::Trace, "never written");
    EXPECT_EQ(log_text(), std::string(kStamp) +
                              "[WARN][syncd] start failed: <redacted> retrying in 2 s\n" + kStamp +
                              "[INFO][syncd] listening on 7642\n");
    EXPECT_TRUE(events_->empty());
    EXPECT_EQ(last_breadcrumb().message, "");
}

TEST_F(LogEventTest, NotificationTitlesAreSanitised) {
    log_notification_shown("Budget at 80%");
    log_notification_shown("Claude\nsk-ant-123 in /Users/ann/notes");
    EXPECT_EQ(log_text(), std::string(kStamp) +
                              "[DEBUG][zemvari::notifications] showing a desktop notification "
                              "titled \"Budget at 80%\"\n" +
                              kStamp +
                              "[DEBUG][zemvari::notifications] showing a desktop notification "
                              "titled \"Claude <redacted> in <path>\"\n");
}

}  // namespace
}  // namespace zemvari::core
