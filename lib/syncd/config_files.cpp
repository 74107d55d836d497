/*
 * Reads, replaces and restricts the daemon's files, returning failures as text instead of throwing
 * them for system call errors. A write goes to a temporary file beside the target, which is synced
 * and closed before a rename puts it in place, so a reader sees either the old content or the new.
 * Two small owner classes clean up the temporary file and the descriptor on every early return.
 * Temporaries left by a process that died midway are found again by their name pattern.
 */
#include "zemvari/syncd/config_files.h"

#include "zemvari/text/base64.h"
#include "zemvari/text/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zemvari::syncd {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int error) {
    return std::system_category().message(error);
}

// Removes the temporary file unless the rename took it.
class TemporaryFile {
  public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }
    // An empty path means there is nothing left to remove, so the destructor does nothing.
    void keep() { path_.clear(); }

  private:
    std::string path_;
};

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { close(); }
    int get() const { return fd_; }
    // Closes now and reports the error close gives, which can be a late write failure.
    int close() {
        // A second call returns 0, so the destructor can follow an explicit close without closing
        // a descriptor number that has since been reused.
        if (fd_ < 0) return 0;
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

// The temporary files of one target: ".{name}.tmp-" and mkostemp's six letters or digits.
std::string temporary_prefix(const fs::path& path) {
    return "." + path.filename().string() + ".tmp-";
}
constexpr std::string_view kTemporarySuffix = "XXXXXX";

// For a target named "pin" the prefix is ".pin.tmp-", 9 characters, so a match has exactly 15,
// such as ".pin.tmp-aB3x9Z". The strict test keeps other files in the folder from being deleted.
bool is_temporary_of(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + kTemporarySuffix.size() || !name.starts_with(prefix)) {
        return false;
    }
    for (const char c : name.substr(prefix.size())) {
        const bool alphanumeric =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alphanumeric) return false;
    }
    return true;
}

// Returns 0 or an errno value. write() may take part of the data: if 4096 of 10000 bytes go out,
// the loop continues with the remaining 5904.
int write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const fs::path& path,
                                                       std::string_view content,
                                                       FileVisibility visibility) {
    const fs::path folder = path.parent_path();
    if (auto created = create_private_folders(folder); !created) return created;

    // The temporary file shares the target's folder because rename() cannot move a file between
    // file systems.
    std::string pattern =
        (folder / (temporary_prefix(path) + std::string(kTemporarySuffix))).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text(errno));
    // mkostemp has replaced the X's in pattern by now, so this is the real name. Being declared
    // before file, it is destroyed after it: the descriptor closes first, then the file is
    // unlinked.
    TemporaryFile temporary(pattern);
    FileDescriptor file(fd);

    const mode_t mode = visibility == FileVisibility::OwnerOnly ? 0600 : 0644;
    // The mode is set before any content is written, and fchmod, unlike a mode given at creation,
    // is not reduced by the umask.
    if (::fchmod(file.get(), mode) != 0) return std::unexpected(errno_text(errno));
    if (const int error = write_all(file.get(), content); error != 0) {
        return std::unexpected(errno_text(error));
    }
    // Without the sync, a crash soon after the rename could leave the target's name on incomplete
    // content.
    if (::fsync(file.get()) != 0) return std::unexpected(errno_text(errno));
    if (const int error = file.close(); error != 0) return std::unexpected(errno_text(error));
    if (::rename(temporary.path().c_str(), path.c_str()) != 0) {
        return std::unexpected(errno_text(errno));
    }
    // The temporary name no longer exists after the rename, so the destructor must not unlink it.
    temporary.keep();
    return {};
}

// Best effort: errors end the scan or are ignored. It must not run during a write to the same
// target, whose temporary file would match as well.
void remove_leftover_temporaries(const fs::path& path) {
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    const std::string prefix = temporary_prefix(path);
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const auto& entry = *entries;
        std::error_code kind_error;
        // symlink_status does not follow links, so links and folders are passed over even when
        // their names match.
        if (!fs::is_regular_file(entry.symlink_status(kind_error))) continue;
        if (!is_temporary_of(entry.path().filename().string(), prefix)) continue;
        ::unlink(entry.path().c_str());
    }
}

std::expected<void, std::string> restrict_to_owner(const fs::path& path) {
    // O_NOFOLLOW makes a symbolic link fail instead of changing the file it points to, and
    // O_NONBLOCK keeps the open from hanging on a pipe without a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A missing file has nothing to restrict, so it counts as success.
        if (errno == ENOENT) return {};
        return std::unexpected(errno_text(errno));
    }
    FileDescriptor file(fd);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return std::unexpected(errno_text(errno));
    const mode_t permissions = info.st_mode & 07777;
    // Clears just the group and other bits: 0644 becomes 0600 and 0755 becomes 0700, while 0600 is
    // left untouched.
    if ((permissions & 077) == 0) return {};
    if (::fchmod(file.get(), permissions & ~mode_t{077}) != 0) {
        return std::unexpected(errno_text(errno));
    }
    return {};
}

// Follows links and accepts folders too. A stat failure of any kind, such as a denied folder,
// gives false.
bool file_present(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::expected<std::string, ReadFailure> read_file_bytes(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // errno is saved first because building the message could change it. The first field of
        // ReadFailure is true just for a missing file, so callers can tell that from a failed
        // read.
        const int error = errno;
        return std::unexpected(ReadFailure{error == ENOENT, errno_text(error)});
    }
    FileDescriptor file(fd);
    std::string content;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ReadFailure{false, errno_text(errno)});
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

std::expected<std::string, ReadFailure> read_text_file(const fs::path& path) {
    auto content = read_file_bytes(path);
    // A read failure passes through unchanged; an empty file is valid text.
    if (content && !text::is_valid_utf8(*content)) {
        return std::unexpected(ReadFailure{false, "stream did not contain valid UTF-8"});
    }
    return content;
}

}  // namespace zemvari::syncd
