// The process-wide log: one set of sinks, installed by install_log_plugin for the life of its
// guard, and the maximum level that log_enabled reads without taking the lock.

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>

#include "log_line.h"
#include "rotating_log_file.h"
#include "zemvari/platform/log.h"
#include "zemvari/platform/log_plugin.h"

namespace zemvari::platform {
namespace {

// Has to stay below the number of every LogLevel, or log_enabled would let that level through with
// no sinks installed.
constexpr int kLoggingOff = 0;

struct LogSinks {
    RotatingLogFile file;
    bool write_stdout;
    LocalClock clock;
};

std::atomic<int> g_max_level{kLoggingOff};
std::mutex g_sinks_mutex;
std::optional<LogSinks> g_sinks;  // guarded by g_sinks_mutex

// Level and sinks go under one lock, so a log_record waiting for the mutex finds no sinks once it
// gets in.
void uninstall_log() {
    std::lock_guard lock(g_sinks_mutex);
    g_max_level.store(kLoggingOff);
    g_sinks.reset();
}

}  // namespace

bool log_enabled(LogLevel level) {
    return static_cast<int>(level) <= g_max_level.load();
}

void log_record(LogLevel level, std::string_view target, std::string_view message) {
    if (!log_enabled(level)) return;
    try {
        // Held through the clock call and both outputs, which keeps lines whole and in the same
        // order in the file and on standard output. The mutex is not recursive, so the clock must
        // not log.
        std::lock_guard lock(g_sinks_mutex);
        // The log can be uninstalled between the level check above, which takes no lock, and this
        // point.
        if (!g_sinks) return;
        std::string line = format_log_line(g_sinks->clock(), level, target, message);
        g_sinks->file.write(line);
        if (g_sinks->write_stdout) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
        }
    } catch (...) {
        // Logging never throws; a record that cannot be formatted is lost.
    }
}

std::expected<LogGuard, std::string> install_log_plugin(const LogSettings& settings) {
    std::lock_guard lock(g_sinks_mutex);
    if (g_sinks) return std::unexpected("the log is set up already");
    LogFileLayout layout{settings.folder, settings.base_name, settings.max_file_size,
                         settings.rotated_files_kept};
    auto file = RotatingLogFile::open(std::move(layout), settings.clock);
    if (!file) return std::unexpected(file.error());
    g_sinks.emplace(LogSinks{std::move(*file), settings.write_stdout, settings.clock});
    // Raised last: until the sinks exist, and after a failed install, log_enabled keeps answering
    // false.
    g_max_level.store(static_cast<int>(settings.max_level));
    LogGuard guard;
    guard.active_ = true;
    return guard;
}

// Moving takes the flag along, so of all the guards a log passes through only the last one
// uninstalls it.
LogGuard::LogGuard(LogGuard&& other) noexcept : active_(std::exchange(other.active_, false)) {}

LogGuard& LogGuard::operator=(LogGuard&& other) noexcept {
    if (this != &other) {
        if (active_) uninstall_log();
        active_ = std::exchange(other.active_, false);
    }
    return *this;
}

LogGuard::~LogGuard() {
    if (active_) uninstall_log();
}

}  // namespace zemvari::platform
