#include "zemvari/syncd/folder_lock.h"

#include "zemvari/syncd/config_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace zemvari::syncd {

FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FolderLock::~FolderLock() {
    release();
}

void FolderLock::release() {
    if (fd_ < 0) return;
    // Unlocked before the close: a child forked meanwhile holds a copy of the descriptor until
    // its exec, and closing ours alone would leave the folder locked through that copy.
    ::flock(fd_, LOCK_UN);
    ::close(std::exchange(fd_, -1));
}

DaemonResult<FolderLock> FolderLock::acquire(const std::filesystem::path& folder) {
    const std::filesystem::path target = folder.empty() ? std::filesystem::path(".") : folder;
    if (auto created = create_private_folders(target); !created) {
        return std::unexpected(DaemonError::io(created.error()));
    }
    const int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(DaemonError::io(std::system_category().message(errno)));
    FolderLock lock(fd);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::unexpected(DaemonError::folder_in_use());
        return std::unexpected(DaemonError::io(std::system_category().message(errno)));
    }
    return lock;
}

}  // namespace zemvari::syncd
