#include "zemvari/core/log_event.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>

#include "zemvari/core/log_sanitizer.h"
#include "zemvari/platform/crash_reporting.h"
#include "zemvari/text/ascii_case.h"

namespace zemvari::core {
namespace {

using platform::CrashLevel;
using platform::LogLevel;

constexpr std::string_view kDefaultCategory = "app";
constexpr std::string_view kSyncdTarget = "syncd";
constexpr std::string_view kNotificationsTarget = "zemvari::notifications";

struct LevelRow {
    LogLevel log_level;
    CrashLevel breadcrumb_level;
    std::optional<CrashLevel> captured_level;
};

LevelRow level_row(std::string_view level_word) {
    const std::string word = text::ascii_lowercase(level_word);
    if (word == "debug") return {LogLevel::Debug, CrashLevel::Debug, std::nullopt};
    if (word == "error") return {LogLevel::Error, CrashLevel::Error, CrashLevel::Error};
    if (word == "fault") return {LogLevel::Error, CrashLevel::Fatal, CrashLevel::Fatal};
    return {LogLevel::Info, CrashLevel::Info, std::nullopt};  // "info", "notice" and the rest
}

}  // namespace

void log_event(std::string_view level, std::string_view category, std::string_view message) {
    LevelRow row = level_row(level);
    std::string target = sanitize_log_text(category);
    if (target.empty()) target = kDefaultCategory;
    std::string text = sanitize_log_text(message);

    platform::log_record(row.log_level, target, text);  // skipped above the maximum level
    platform::crash_add_breadcrumb(
        {"default", std::chrono::system_clock::now(), row.breadcrumb_level, target, text});
    if (row.captured_level) {
        platform::crash_capture_message(fmt::format("[{}] {}", target, text), *row.captured_level);
    }
}

void log_syncd_line(platform::LogLevel level, std::string_view message) {
    platform::log_record(level, kSyncdTarget, sanitize_log_text(message));
}

void log_notification_shown(std::string_view title) {
    platform::log_record(
        LogLevel::Debug, kNotificationsTarget,
        fmt::format("showing a desktop notification titled \"{}\"", sanitize_log_text(title)));
}

}  // namespace zemvari::core
