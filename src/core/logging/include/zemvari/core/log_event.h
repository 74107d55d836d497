#pragma once
// The writers of the application's own log lines: the page's log events, the sync daemon's
// lines and the desktop notifications shown. All sanitise what they write.

#include <string_view>

#include "zemvari/platform/log.h"

namespace zemvari::core {

// The command behind the page logger. The level word ("debug", "info", "notice", "error",
// "fault", any ASCII case; anything else counts as info) picks the log level; the sanitised
// category ("app" when empty) is the record's target. Also leaves a breadcrumb with the crash-
// report client and, for "error" and "fault", captures "[category] message" there. Never fails.
void log_event(std::string_view level, std::string_view category, std::string_view message);

// Writes the sanitised message with the target "syncd".
void log_syncd_line(platform::LogLevel level, std::string_view message);

// Records at level Debug, target "zemvari::notifications", that a desktop notification with
// this title was shown: "showing a desktop notification titled \"{sanitised title}\"".
void log_notification_shown(std::string_view title);

}  // namespace zemvari::core
