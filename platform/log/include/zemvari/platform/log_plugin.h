#pragma once
// Installs the process-wide log sinks: the current log file in the log folder (rotated when it
// would grow past its maximum size) and standard output.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "zemvari/platform/local_time.h"
#include "zemvari/platform/log.h"

namespace zemvari::platform {

struct LogSettings {
    std::filesystem::path folder;  // created when missing
    std::string base_name = "zemvari";
    std::uint64_t max_file_size = 1'048'576;
    std::size_t rotated_files_kept = 5;
    LogLevel max_level = LogLevel::Debug;
    bool write_stdout = true;
    LocalClock clock = system_local_time;
};

// Keeps the sinks installed; destroying it removes them and turns logging off again.
class LogGuard {
  public:
    LogGuard(LogGuard&& other) noexcept;
    LogGuard& operator=(LogGuard&& other) noexcept;
    LogGuard(const LogGuard&) = delete;
    LogGuard& operator=(const LogGuard&) = delete;
    ~LogGuard();

  private:
    friend std::expected<LogGuard, std::string> install_log_plugin(const LogSettings& settings);
    LogGuard() = default;
    bool active_ = false;
};

// Creates the folder, opens the current log file and makes log_record write to it and to
// standard output. Fails when the folder cannot be created, the file cannot be opened or the
// log is installed already.
std::expected<LogGuard, std::string> install_log_plugin(const LogSettings& settings);

}  // namespace zemvari::platform
