#pragma once
// The text of one log line and of a rotated file's time stamp.

#include <string>
#include <string_view>

#include "zemvari/platform/local_time.h"
#include "zemvari/platform/log.h"

namespace zemvari::platform {

// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE".
std::string_view log_level_name(LogLevel level);

// "[YYYY-MM-DD][HH:MM:SS][LEVEL][target] message" and a line feed.
std::string format_log_line(const LocalTime& time, LogLevel level, std::string_view target,
                            std::string_view message);

// "YYYY-MM-DD_HH-MM-SS", the stamp in a rotated file's name.
std::string rotation_stamp(const LocalTime& time);

}  // namespace zemvari::platform
