#include "rotating_log_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "log_line.h"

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

struct RotatedFile {
    std::string stamp;  // the text between "{base}_" and ".log"
    std::filesystem::path path;
};

std::vector<RotatedFile> list_rotated_files(const std::filesystem::path& folder,
                                            std::string_view base_name) {
    std::string prefix = std::string(base_name) + "_";
    std::vector<RotatedFile> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (!entry.is_regular_file(error)) continue;
        std::string name = entry.path().filename().string();
        if (name.size() < prefix.size() + kLogExtension.size()) continue;
        if (!name.starts_with(prefix) || !name.ends_with(kLogExtension)) continue;
        std::string stamp =
            name.substr(prefix.size(), name.size() - prefix.size() - kLogExtension.size());
        files.push_back({std::move(stamp), entry.path()});
    }
    std::sort(files.begin(), files.end(),
              [](const RotatedFile& a, const RotatedFile& b) { return a.stamp < b.stamp; });
    return files;
}

}  // namespace

RotatingLogFile::RotatingLogFile(LogFileLayout layout, LocalClock clock)
    : layout_(std::move(layout)), clock_(std::move(clock)) {}

std::expected<RotatingLogFile, std::string> RotatingLogFile::open(LogFileLayout layout,
                                                                  LocalClock clock) {
    std::error_code error;
    std::filesystem::create_directories(layout.folder, error);
    if (error) return std::unexpected("create log folder: " + error.message());
    RotatingLogFile file(std::move(layout), std::move(clock));
    if (auto opened = file.open_current(); !opened) return std::unexpected(opened.error());
    return file;
}

std::filesystem::path RotatingLogFile::current_path() const {
    return layout_.folder / (layout_.base_name + std::string(kLogExtension));
}

std::expected<void, std::string> RotatingLogFile::open_current() {
    UniqueFd fd(::open(current_path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!fd) return std::unexpected(std::string("open log file: ") + std::strerror(errno));
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        return std::unexpected(std::string("open log file: ") + std::strerror(errno));
    }
    file_ = std::move(fd);
    size_ = static_cast<std::uint64_t>(status.st_size);
    return {};
}

void RotatingLogFile::write(std::string_view text) {
    if (file_ && size_ > 0 && size_ + text.size() > layout_.max_file_size) rotate();
    if (!file_ && !open_current()) return;
    if (write_all(file_.get(), text)) size_ += text.size();
}

void RotatingLogFile::delete_oldest_rotated_files() const {
    std::vector<RotatedFile> rotated = list_rotated_files(layout_.folder, layout_.base_name);
    // The file about to be rotated takes the last free place.
    std::size_t keep = layout_.rotated_files_kept > 0 ? layout_.rotated_files_kept - 1 : 0;
    if (rotated.size() <= keep) return;
    std::size_t excess = rotated.size() - keep;
    for (std::size_t i = 0; i < excess; ++i) {
        std::error_code ignored;
        std::filesystem::remove(rotated[i].path, ignored);
    }
}

void RotatingLogFile::rotate() {
    file_.reset();
    delete_oldest_rotated_files();
    std::filesystem::path target =
        layout_.folder /
        (layout_.base_name + "_" + rotation_stamp(clock_()) + std::string(kLogExtension));
    std::error_code error;
    if (std::filesystem::exists(target, error)) {
        std::filesystem::path backup = target;
        backup += ".bak";
        std::filesystem::rename(target, backup, error);
    }
    // When the rename fails the current file is reopened and keeps growing rather than
    // losing lines.
    std::filesystem::rename(current_path(), target, error);
    (void)open_current();
}

}  // namespace zemvari::platform
