#pragma once
// The current log file: appends text and, before a write that would make a non-empty file grow
// past its maximum size, moves it aside under a time-stamped name and starts a new one.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "unique_fd.h"
#include "zemvari/platform/local_time.h"

namespace zemvari::platform {

struct LogFileLayout {
    std::filesystem::path folder;
    std::string base_name;  // the current file is "{base}.log", rotated ones "{base}_{stamp}.log"
    std::uint64_t max_file_size = 0;
    std::size_t rotated_files_kept = 0;
};

class RotatingLogFile {
  public:
    // Creates the folder when missing and opens the current file for appending.
    static std::expected<RotatingLogFile, std::string> open(LogFileLayout layout, LocalClock clock);

    // Writes the text whole; failures are dropped (the log has nowhere to report them).
    void write(std::string_view text);

  private:
    RotatingLogFile(LogFileLayout layout, LocalClock clock);
    std::filesystem::path current_path() const;
    std::expected<void, std::string> open_current();
    void rotate();
    void delete_oldest_rotated_files() const;

    LogFileLayout layout_;
    LocalClock clock_;
    UniqueFd file_;
    std::uint64_t size_ = 0;
};

}  // namespace zemvari::platform
