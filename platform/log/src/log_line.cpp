/*
 * Builds the text of log lines and of rotation stamps from a local time, padding the numbers with
 * zeros to a fixed width so that stamps sorted as text are in time order, which pruning of rotated
 * files relies on.
 */
#include "log_line.h"

#include <fmt/format.h>

namespace zemvari::platform {

std::string_view log_level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Error:
            return "ERROR";
        case LogLevel::Warn:
            return "WARN";
        case LogLevel::Info:
            return "INFO";
        case LogLevel::Debug:
            return "DEBUG";
        case LogLevel::Trace:
            return "TRACE";
    }
    // Reached only by a value that no case above names.
    return "INFO";
}

std::string format_log_line(const LocalTime& time, LogLevel level, std::string_view target,
                            std::string_view message) {
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", time.year, time.month,
                       time.day, time.hour, time.minute, time.second, log_level_name(level), target,
                       message);
}

// For example 7 March 2024, 9:05:02 becomes "2024-03-07_09-05-02".
std::string rotation_stamp(const LocalTime& time) {
    return fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", time.year, time.month, time.day,
                       time.hour, time.minute, time.second);
}

}  // namespace zemvari::platform
