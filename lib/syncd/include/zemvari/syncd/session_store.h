#pragma once
// The daemon's memory of accepted session tokens (by session key, never the token itself) and its
// file sessions.json beside shared_secret.txt.

#include "zemvari/async/async_latch.h"
#include "zemvari/async/async_lock.h"
#include "zemvari/syncd/config.h"
#include "zemvari/syncd/daemon_error.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zemvari::syncd {

struct SessionRecord {
    // Unix seconds of the last accepted use; absent only in legacy records read from the file.
    std::optional<std::uint64_t> last_seen;

    bool operator==(const SessionRecord&) const = default;
};

struct SessionStore {
    // Session key (64 lower-case hex digits of the token's SHA-256) to its record.
    std::unordered_map<std::string, SessionRecord> sessions;

    bool operator==(const SessionStore&) const = default;
};

using SharedSessionStore = std::shared_ptr<async::AsyncRwLock<SessionStore>>;

// sessions.json in the folder of the shared-secret file ("." when that path has no parent).
std::filesystem::path session_store_path(const DaemonConfig& config);

// The stored sessions; a missing file gives an empty store silently, an unreadable or malformed
// one an empty store and one warning line on standard error.
SessionStore load_session_store(const std::filesystem::path& path);

// The pretty-printed file content (two-space indent, no final line break).
std::string session_store_json(const SessionStore& store);

// Replaces the file (owner-only) with the whole store. Fails with the I/O kind.
DaemonResult<void> save_session_store(const std::filesystem::path& path, const SessionStore& store);

// sessions.json kept up to date behind the running daemon's store. A change stages the store's
// content while its holder still has the store's lock; the file is written on the blocking pool
// after the lock is gone, one write at a time and always with the newest content staged, so the
// file follows the store's changes in their order (one write may carry several of them).
class SessionFile {
  public:
    // The outcome of the write that carries one staged content.
    using Pending = std::shared_ptr<async::AsyncLatch<DaemonResult<void>>>;
    // Puts one content in place of the file's. Without one, the file on disk is replaced as
    // save_session_store does; the fuzzer keeps the content in memory instead.
    using Writer =
        std::function<DaemonResult<void>(const std::filesystem::path&, std::string_view text)>;

    explicit SessionFile(std::filesystem::path path, Writer writer = {});

    const std::filesystem::path& path() const;

    // Call with the store's lock held. The write starts at once on the blocking pool of the
    // executor's context, even if nobody waits for it.
    Pending stage(const SessionStore& store, const boost::asio::any_io_executor& executor);

    // Waits, holding no lock, until the staged content or a newer one is written.
    static boost::asio::awaitable<DaemonResult<void>> written(Pending pending);

    // Waits until everything staged so far is written.
    boost::asio::awaitable<void> flushed();

    struct State;

  private:
    std::shared_ptr<State> state_;
};

using SharedSessionFile = std::shared_ptr<SessionFile>;

// Gives every record without a time the time now; true when any record changed.
bool stamp_missing_last_seen(SessionStore& store, std::uint64_t now);

}  // namespace zemvari::syncd
