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
#include <string>
#include <string_view>

namespace zemvari::syncd {

inline constexpr std::uint64_t kPinTtlSeconds = 300;

struct PinInfo {
    std::string pin;  // six ASCII digits, leading zeros kept
    std::uint64_t issued_at = 0;
    std::uint64_t ttl_seconds = 0;

    bool operator==(const PinInfo&) const = default;
};

// The current PIN, shared by the router, the rotation task and the running daemon.
using SharedPinInfo = std::shared_ptr<async::AsyncRwLock<PinInfo>>;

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

// Replaces the PIN each time it expires, for ever: wait, draw, swap under the write lock, then
// rewrite the file (a failed write is dropped). A PIN refreshed meanwhile is not replaced before
// its own expiry. Ends only when cancelled.
boost::asio::awaitable<void> pin_rotation_task(DaemonConfig config, SharedPinInfo pin,
                                               PinSources sources = {},
                                               PinSleep sleep = sleep_on_timer);

}  // namespace zemvari::syncd
