#pragma once
// The answers of /v1/snapshot and of its event stream, made once per content of state.json. A
// request stats the file and reuses the answer while the stat shows the same file unchanged; the
// answer is re-made from a fresh read whenever it does not, so a rewrite is seen by the very next
// request. Every answer sent points into the one buffer of its version rather than copying it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zemvari::syncd {

// What a stat shows of a file that changes whenever it is rewritten or replaced.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;  // last write, nanoseconds since 1970
    std::int64_t changed_ns = 0;   // last change of content or metadata

    bool operator==(const FileStamp&) const = default;
};

// Nothing when the file's metadata cannot be read.
std::optional<FileStamp> stamp_of(const std::filesystem::path& path);

// The wall clock in nanoseconds since 1970, the clock file times are taken from.
std::int64_t wall_clock_ns();

// A file's timestamps may be as coarse as 2 s (FAT): a rewrite within that time of a read can
// keep every field of the stamp, so an answer read that close to its file's last change is
// re-checked against the file's content on every request until the file has settled.
inline constexpr std::int64_t kFileTimeSettleNs = 2'000'000'000;

// What one content of the file gives: its text, the body of /v1/snapshot made from it (null when
// the text is not JSON) and the "snapshot" event that carries it. The buffers never change.
struct SnapshotAnswer {
    std::string text;
    std::shared_ptr<const std::string> body;
    std::shared_ptr<const std::string> event;
};

class SnapshotCache {
  public:
    // The answer made from the file with this stamp, unless the file has changed since or had
    // not settled when it was read.
    std::shared_ptr<const SnapshotAnswer> find(const FileStamp& stamp) const;

    // The last answer whatever its stamp, to reuse its body when a re-read gives the same text.
    std::shared_ptr<const SnapshotAnswer> last() const;

    // Keeps the answer made from a read that began at read_started_ns, after a stat gave stamp.
    void keep(const FileStamp& stamp, std::int64_t read_started_ns,
              std::shared_ptr<const SnapshotAnswer> answer);

  private:
    mutable std::mutex mutex_;
    FileStamp stamp_;
    bool settled_ = false;
    std::shared_ptr<const SnapshotAnswer> answer_;
};

}  // namespace zemvari::syncd
