#pragma once
// The six-digit pairing PIN: how one is drawn, its file pair_pin.txt, and the task that replaces
// it whenever it expires.

#include "zemvari/async/async_lock.h"
#include "zemvari/syncd/config.h"
#include "zemvari/syncd/daemon_error.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zemvari::syncd {

inline constexpr std::uint64_t kPinTtlSeconds = 300;

struct PinInfo {
    std::string pin;  // six ASCII digits, leading zeros kept
    std::uint64_t issued_at = 0;
    std::uint64_t ttl_seconds = 0;

    bool operator==(const PinInfo&) const = default;
};

// The current PIN: an async read-write lock over it, a copy of it as the last write left it, which
// is read without that lock, and the order in which pair_pin.txt follows the writes.
class PinRecord {
  public:
    using ReadGuard = async::AsyncRwLock<PinInfo>::ReadGuard;

    // Write access; the PIN it leaves becomes the last-known one as it is released.
    class WriteGuard {
      public:
        WriteGuard(async::AsyncRwLock<PinInfo>::WriteGuard guard, PinRecord& record)
            : guard_(std::move(guard)), record_(&record) {}
        WriteGuard(WriteGuard&& other) noexcept
            : guard_(std::move(other.guard_)), record_(std::exchange(other.record_, nullptr)) {}
        WriteGuard& operator=(WriteGuard&&) = delete;
        ~WriteGuard() {
            if (record_ != nullptr) record_->publish(*guard_);
        }
        PinInfo& operator*() const { return *guard_; }
        PinInfo* operator->() const { return guard_.operator->(); }

      private:
        async::AsyncRwLock<PinInfo>::WriteGuard guard_;
        PinRecord* record_;
    };

    // The PIN as pair_pin.txt holds it.
    explicit PinRecord(PinInfo pin = {}) : lock_(pin), last_known_(pin), in_file_(std::move(pin)) {}

    boost::asio::awaitable<ReadGuard> read() { return lock_.read(); }
    std::optional<ReadGuard> try_read() { return lock_.try_read(); }
    boost::asio::awaitable<WriteGuard> write();
    std::optional<WriteGuard> try_write();

    // The PIN as the last write left it. Never waits for the async lock: only for a copy.
    PinInfo last_known() const;

    // Writes pair_pin.txt with the last-known PIN unless the file holds it already. Blocks. The
    // writes run one at a time and each takes the newest PIN, so that after the last one the
    // file holds the PIN in force, whatever order they ran in. Fails with the I/O kind.
    DaemonResult<void> write_file(const DaemonConfig& config);

  private:
    void publish(const PinInfo& pin);

    async::AsyncRwLock<PinInfo> lock_;
    mutable std::mutex last_known_mutex_;
    PinInfo last_known_;
    std::mutex file_mutex_;
    PinInfo in_file_;  // under file_mutex_
};

// The current PIN, shared by the router, the rotation task and the running daemon.
using SharedPinInfo = std::shared_ptr<PinRecord>;

// One 32-bit draw from this thread's cryptographically secure generator (OpenSSL's DRBG, seeded
// from the operating system).
std::uint32_t secure_random_u32();

// Where new PINs get their number and their time of issue; tests substitute both.
struct PinSources {
    std::function<std::uint32_t()> draw = secure_random_u32;
    UnixClock clock = system_unix_now;
};

// A new PIN issued now (0 before 1970), valid 300 s.
PinInfo generate_pin(const PinSources& sources = {});

// A new PIN that differs from old_pin: up to 11 draws, then the old number plus one.
PinInfo refresh_pin_value(std::string_view old_pin, const PinSources& sources = {});

// The three lines of pair_pin.txt: PIN, issued_at, ttl_seconds; no final line feed.
std::string pin_file_text(const PinInfo& pin);

// Replaces pair_pin.txt (owner-only). Fails with the I/O kind.
DaemonResult<void> write_pin_file(const DaemonConfig& config, const PinInfo& pin);

// Adopts the PIN in pair_pin.txt while it is well formed and valid, else makes and writes a new
// one; only a failed write is an error.
DaemonResult<SharedPinInfo> load_or_create_pin(const DaemonConfig& config,
                                               const PinSources& sources = {});

// Seconds until a PIN issued at issued_at with this lifetime expires, seen at now: the full
// lifetime when the clock reads before 1970, 0 once expired.
std::uint64_t pin_rotation_wait(std::uint64_t issued_at, std::uint64_t ttl_seconds,
                                std::optional<std::uint64_t> now);

using PinSleep = std::function<boost::asio::awaitable<void>(std::chrono::seconds)>;

// Sleeps on a steady timer of the current executor; long waits go in steps the timer can hold.
boost::asio::awaitable<void> sleep_on_timer(std::chrono::seconds wait);

// A replacement of the PIN in force: the PIN it put in force, and whether the write of
// pair_pin.txt that followed it succeeded.
struct PinReplacement {
    PinInfo pin;
    DaemonResult<void> written;
};

// The PIN that replaces the current one, or nothing to leave it in force.
using NextPin = std::function<std::optional<PinInfo>(const PinInfo& current)>;

// Under the write lock, puts next(current PIN) in force; then, with the lock released, brings
// pair_pin.txt up to the PIN in force on the blocking pool. Nothing when next gave nothing. The
// configuration must outlive the returned awaitable.
boost::asio::awaitable<std::optional<PinReplacement>> replace_pin(SharedPinInfo record,
                                                                  const DaemonConfig& config,
                                                                  NextPin next);

// Replaces the PIN in force with refresh_pin_value of it, as replace_pin does.
boost::asio::awaitable<PinReplacement> refresh_pin(SharedPinInfo record, const DaemonConfig& config,
                                                   PinSources sources = {});

// Replaces the PIN each time it expires, for ever: wait, then replace it with a new draw as
// replace_pin does (a failed file write is dropped). A PIN refreshed meanwhile is not replaced
// before its own expiry. Ends only when cancelled.
boost::asio::awaitable<void> pin_rotation_task(DaemonConfig config, SharedPinInfo pin,
                                               PinSources sources = {},
                                               PinSleep sleep = sleep_on_timer);

}  // namespace zemvari::syncd
