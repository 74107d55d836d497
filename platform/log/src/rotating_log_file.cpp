#include "rotating_log_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "log_line.h"
#include "zemvari/platform/private_folders.h"

namespace zemvari::platform {
namespace {

constexpr std::string_view kLogExtension = ".log";

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Earlier versions moved a file aside under "{rotated name}.bak" when two rotations fell in one
// second; such files are rotated files too, older than the file of their name.
constexpr std::string_view kLegacyBackupSuffix = ".bak";

// Rotations within one second get the suffixes ".001" to ".999" after the stamp, which keep the
// names in rotation order when sorted; a log that fills more files in one second keeps writing
// to the current file until the clock moves on.
constexpr int kMaxRotationsPerSecond = 999;

struct RotatedFile {
    std::string stamp;  // the text between "{base}_" and ".log"
    bool legacy_backup = false;
    std::filesystem::path path;

    bool operator<(const RotatedFile& other) const {
        if (stamp != other.stamp) return stamp < other.stamp;
        return legacy_backup > other.legacy_backup;
    }
};

std::vector<RotatedFile> list_rotated_files(const std::filesystem::path& folder,
                                            std::string_view base_name) {
    std::string prefix = std::string(base_name) + "_";
    std::vector<RotatedFile> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (!entry.is_regular_file(error)) continue;
        const std::string file_name = entry.path().filename().string();
        std::string_view name = file_name;
        const bool legacy_backup = name.ends_with(kLegacyBackupSuffix);
        if (legacy_backup) name.remove_suffix(kLegacyBackupSuffix.size());
        if (name.size() < prefix.size() + kLogExtension.size()) continue;
        if (!name.starts_with(prefix) || !name.ends_with(kLogExtension)) continue;
        std::string stamp(
            name.substr(prefix.size(), name.size() - prefix.size() - kLogExtension.size()));
        files.push_back({std::move(stamp), legacy_backup, entry.path()});
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The stamp of this second's next rotated file: the second's own stamp, or with the first
// counter that sorts after every rotated file of the second already there (rotated is sorted).
std::optional<std::string> next_rotated_stamp(const std::vector<RotatedFile>& rotated,
                                              const std::string& second) {
    const std::string* newest = nullptr;
    for (const auto& file : rotated) {
        // A legacy backup sorts before the file of its own name.
        if (!file.legacy_backup && file.stamp.starts_with(second)) newest = &file.stamp;
    }
    for (int counter = 0; counter <= kMaxRotationsPerSecond; ++counter) {
        std::string stamp = counter == 0 ? second : fmt::format("{}.{:03}", second, counter);
        if (newest == nullptr || stamp > *newest) return stamp;
    }
    return std::nullopt;
}

}  // namespace

RotatingLogFile::RotatingLogFile(LogFileLayout layout, LocalClock clock)
    : layout_(std::move(layout)),
      clock_(std::move(clock)),
      current_path_(layout_.folder / (layout_.base_name + std::string(kLogExtension))) {}

std::expected<RotatingLogFile, std::string> RotatingLogFile::open(LogFileLayout layout,
                                                                  LocalClock clock) {
    RotatingLogFile file(std::move(layout), std::move(clock));
    if (auto opened = file.open_current(); !opened) return std::unexpected(opened.error());
    return file;
}

std::expected<void, std::string> RotatingLogFile::open_current() {
    if (auto created = create_private_folders(layout_.folder); !created) {
        return std::unexpected("create log folder: " + created.error());
    }
    UniqueFd fd(::open(current_path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!fd) return std::unexpected(std::string("open log file: ") + std::strerror(errno));
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        return std::unexpected(std::string("open log file: ") + std::strerror(errno));
    }
    file_ = std::move(fd);
    device_ = status.st_dev;
    inode_ = status.st_ino;
    size_ = static_cast<std::uint64_t>(status.st_size);
    return {};
}

bool RotatingLogFile::still_current() const {
    struct stat status {};
    // Any other failure to look (a folder made unreadable, say) leaves the open file in use.
    if (::stat(current_path().c_str(), &status) != 0) return errno != ENOENT && errno != ENOTDIR;
    return status.st_dev == device_ && status.st_ino == inode_;
}

void RotatingLogFile::write(std::string_view text) {
    // A look at the name before every line, so that no line after a removal is lost.
    if (file_ && !still_current()) file_.reset();
    if (file_ && size_ > 0 && size_ + text.size() > layout_.max_file_size) rotate();
    if (!file_ && !open_current()) return;
    if (write_all(file_.get(), text)) size_ += text.size();
}

void RotatingLogFile::rotate() {
    std::vector<RotatedFile> rotated = list_rotated_files(layout_.folder, layout_.base_name);
    const auto stamp = next_rotated_stamp(rotated, rotation_stamp(clock_()));
    if (!stamp) return;
    file_.reset();
    // The file about to be rotated takes the last free place.
    const std::size_t keep = layout_.rotated_files_kept > 0 ? layout_.rotated_files_kept - 1 : 0;
    for (std::size_t i = 0; i + keep < rotated.size(); ++i) {
        std::error_code ignored;
        std::filesystem::remove(rotated[i].path, ignored);
    }
    // When the rename fails the current file is reopened and keeps growing rather than
    // losing lines.
    std::error_code error;
    std::filesystem::rename(
        current_path(),
        layout_.folder / (layout_.base_name + "_" + *stamp + std::string(kLogExtension)), error);
    (void)open_current();
}

}  // namespace zemvari::platform
