/*
 * Remembers one snapshot answer with the stat stamp of the file it came from, so that an unchanged
 * file need not be read again; a lookup succeeds only for an equal stamp that was old enough when
 * the file was read.
 */
#include "zemvari/syncd/snapshot_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

namespace zemvari::syncd {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * kNanosPerSecond + time.tv_nsec;
}

}  // namespace

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileStamp{
        .device = static_cast<std::uint64_t>(info.st_dev),
        .inode = static_cast<std::uint64_t>(info.st_ino),
        .size = static_cast<std::int64_t>(info.st_size),
        .modified_ns = nanoseconds(info.st_mtim),
        .changed_ns = nanoseconds(info.st_ctim),
    };
}

std::int64_t wall_clock_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

std::shared_ptr<const SnapshotAnswer> SnapshotCache::find(const FileStamp& stamp) const {
    std::lock_guard hold(mutex_);
    if (!settled_ || stamp != stamp_) return nullptr;
    return answer_;
}

std::shared_ptr<const SnapshotAnswer> SnapshotCache::last() const {
    std::lock_guard hold(mutex_);
    return answer_;
}

void SnapshotCache::keep(const FileStamp& stamp, std::int64_t read_started_ns,
                         std::shared_ptr<const SnapshotAnswer> answer) {
    const std::int64_t newest_time = std::max(stamp.modified_ns, stamp.changed_ns);
    std::lock_guard hold(mutex_);
    stamp_ = stamp;
    // Two writes close together can leave equal file times, so a stamp counts only if its newest
    // time lies well before the read. Were kFileTimeSettleNs 10, a read at 100 would settle 89 but
    // not 90.
    settled_ = newest_time < read_started_ns - kFileTimeSettleNs;
    answer_ = std::move(answer);
}

}  // namespace zemvari::syncd
