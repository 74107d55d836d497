#pragma once
// The process-wide log facility. Every component writes records through log_record; the log
// plugin installs the sinks (the log file and standard output) when the application is built.

#include <string_view>

namespace zemvari::platform {

enum class LogLevel { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// True when records of this level pass the process-wide maximum level.
bool log_enabled(LogLevel level);

// Writes one record to every installed sink; drops it when the level is not enabled or no sink
// is installed yet. Never fails and never throws.
void log_record(LogLevel level, std::string_view target, std::string_view message);

}  // namespace zemvari::platform
