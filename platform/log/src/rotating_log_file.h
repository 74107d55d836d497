#pragma once
// The current log file: appends text and, before a write that would make a non-empty file grow
// past its maximum size, moves it aside under a time-stamped name of its own (a counter follows
// the stamp when that second has a rotated file already) and starts a new one. A file that
// another program removed or moved away, its folders with it, is made again on the next write.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "unique_fd.h"
#include "zemvari/platform/local_time.h"

namespace zemvari::platform {

struct LogFileLayout {
    std::filesystem::path folder;
    // The current file is "{base}.log", rotated ones "{base}_{stamp}.log" or, after the first
    // rotation within a second, "{base}_{stamp}.{counter}.log".
    std::string base_name;
    std::uint64_t max_file_size = 0;
    std::size_t rotated_files_kept = 0;
};

class RotatingLogFile {
  public:
    // Creates the folder and its missing parents (owner-only) and opens the current file for
    // appending.
    static std::expected<RotatingLogFile, std::string> open(LogFileLayout layout, LocalClock clock);

    // Writes the text whole; failures are dropped (the log has nowhere to report them).
    void write(std::string_view text);

  private:
    RotatingLogFile(LogFileLayout layout, LocalClock clock);
    const std::filesystem::path& current_path() const { return current_path_; }
    std::expected<void, std::string> open_current();
    // False once the current file's name leads nowhere or to another file than the open one.
    bool still_current() const;
    // Deletes the oldest rotated files and moves the current one aside under a name that sorts
    // after every other of this second, unless the second has used up its names.
    void rotate();

    LogFileLayout layout_;
    LocalClock clock_;
    std::filesystem::path current_path_;
    UniqueFd file_;
    // The open file's identity.
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::uint64_t size_ = 0;
};

}  // namespace zemvari::platform
