#pragma once
// An advisory lock (flock) on the daemon's data folder, held for a daemon's lifetime: a second
// daemon on the same folder, in this process or another, is refused before it touches a file.

#include "zemvari/syncd/daemon_error.h"

#include <filesystem>

namespace zemvari::syncd {

class FolderLock {
  public:
    FolderLock() = default;
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    // Creates the folder when missing (owner-only) and takes its lock without waiting.
    // Errors: FolderInUse while another holder has it, Io when the folder cannot be opened.
    static DaemonResult<FolderLock> acquire(const std::filesystem::path& folder);

    bool held() const { return fd_ >= 0; }
    // Gives the lock up now (also done by the destructor).
    void release();

  private:
    explicit FolderLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace zemvari::syncd
