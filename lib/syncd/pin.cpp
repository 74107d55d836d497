/*
 * Creates the six-digit pairing PIN, keeps it in memory and in a file, and replaces it on request
 * or when its lifetime ends. load_or_create_pin builds the shared PinRecord; afterwards
 * refresh_pin and pin_rotation_task both go through replace_pin, which changes the PIN under the
 * record's write lock and writes the file on the blocking pool once that lock is released.
 * PinRecord::write_file takes the last published PIN rather than an argument, so overlapping
 * replacements cannot leave an older PIN in the file after a newer one.
 */
#include "zemvari/syncd/pin.h"

#include "zemvari/async/blocking_pool.h"
#include "zemvari/syncd/config_files.h"
#include "zemvari/text/base64.h"
#include "zemvari/text/decimal.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/core.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

namespace zemvari::syncd {

namespace {

constexpr std::uint32_t kPinRange = 1000000;
constexpr int kMoreRefreshDraws = 10;
// The longest single timer wait; longer waits are slept in steps of this size.
constexpr std::chrono::seconds kLongestTimerStep = std::chrono::hours(24 * 365);

std::string six_digits(std::uint32_t value) {
    // Keeps the low six decimal digits and pads with zeros: a draw of 3000042 gives "000042".
    return fmt::format("{:06}", value % kPinRange);
}

// Lines end at a line feed, a carriage return right before it is not part of the line, and a
// final line feed adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        // Without a line feed, end is npos and substr takes all that is left. The lines are views
        // into text, so they must not outlive it.
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool is_six_digits(std::string_view pin) {
    return pin.size() == 6 && std::ranges::all_of(pin, [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<PinInfo> valid_stored_pin(std::string_view text, std::optional<std::uint64_t> now) {
    const auto lines = split_lines(text);
    // Lines past the third are ignored; fewer than three make the stored PIN invalid.
    if (lines.size() < 3) return std::nullopt;
    const auto issued_at = text::parse_unsigned_decimal(lines[1]);
    const auto ttl_seconds = text::parse_unsigned_decimal(lines[2]);
    if (!issued_at || !ttl_seconds || !is_six_digits(lines[0])) return std::nullopt;
    // Without a clock the time counts as 0, so a stored PIN with a later issue time is refused,
    // while one issued at 0, as generate_pin does without a clock, is accepted.
    const std::uint64_t at = now.value_or(0);
    // The first test keeps the unsigned subtraction from wrapping. The last second still counts:
    // issued at 1000 with a lifetime of 300, the PIN holds at 1300 and is refused at 1301.
    if (*issued_at > at || at - *issued_at > *ttl_seconds) return std::nullopt;
    return PinInfo{std::string(lines[0]), *issued_at, *ttl_seconds};
}

}  // namespace

std::uint32_t secure_random_u32() {
    std::uint32_t value = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
        // Without a working CSPRNG no PIN can be safe; never hand out a guessable one.
        warn_line("random source failed; stopping");
        std::abort();
    }
    return value;
}

PinInfo generate_pin(const PinSources& sources) {
    return PinInfo{
        .pin = six_digits(sources.draw()),
        .issued_at = sources.clock().value_or(0),
        .ttl_seconds = kPinTtlSeconds,
    };
}

PinInfo refresh_pin_value(std::string_view old_pin, const PinSources& sources) {
    PinInfo next = generate_pin(sources);
    // Together with the first draw this allows eleven attempts at a different PIN.
    for (int draw = 0; draw < kMoreRefreshDraws && next.pin == old_pin; ++draw) {
        next = generate_pin(sources);
    }
    if (next.pin == old_pin) {
        const auto old_value = text::parse_unsigned_decimal(old_pin);
        const bool fits = old_value && *old_value <= std::numeric_limits<std::uint32_t>::max();
        // The fallback guarantees a change even if the source keeps repeating itself: "000041"
        // becomes "000042", and "999999" wraps to "000000".
        const std::uint64_t successor = fits ? (*old_value + 1) % kPinRange : 1;
        next.pin = six_digits(static_cast<std::uint32_t>(successor));
    }
    return next;
}

std::string pin_file_text(const PinInfo& pin) {
    // The order must match valid_stored_pin, which reads PIN, issue time and lifetime by line
    // position.
    return fmt::format("{}\n{}\n{}", pin.pin, pin.issued_at, pin.ttl_seconds);
}

DaemonResult<void> write_pin_file(const DaemonConfig& config, const PinInfo& pin) {
    if (auto written =
            write_file_atomically(config.pin_path, pin_file_text(pin), FileVisibility::OwnerOnly);
        !written) {
        return std::unexpected(DaemonError::io(written.error()));
    }
    return {};
}

boost::asio::awaitable<PinRecord::WriteGuard> PinRecord::write() {
    auto guard = co_await lock_.write();
    co_return WriteGuard(std::move(guard), *this);
}

std::optional<PinRecord::WriteGuard> PinRecord::try_write() {
    auto guard = lock_.try_write();
    if (!guard) return std::nullopt;
    return WriteGuard(std::move(*guard), *this);
}

PinInfo PinRecord::last_known() const {
    // This mutex is separate from the coroutine lock, so write_file can copy the PIN from a
    // blocking thread without awaiting.
    std::lock_guard copying(last_known_mutex_);
    return last_known_;
}

void PinRecord::publish(const PinInfo& pin) {
    std::lock_guard copying(last_known_mutex_);
    last_known_ = pin;
}

DaemonResult<void> PinRecord::write_file(const DaemonConfig& config) {
    // Taken before the newest PIN is read, so writers run one after another and each sees the
    // latest value when its turn comes. It also guards in_file_.
    std::lock_guard in_turn(file_mutex_);
    const PinInfo newest = last_known();
    // If PINs A and B are put in quick succession, the first writer may already store B; the
    // second then finds nothing left to do and reports success.
    if (newest == in_file_) return {};
    auto written = write_pin_file(config, newest);
    // Moves on success alone, so after a failed write the next call tries again instead of taking
    // the file as current.
    if (written) in_file_ = newest;
    return written;
}

DaemonResult<SharedPinInfo> load_or_create_pin(const DaemonConfig& config,
                                               const PinSources& sources) {
    std::optional<PinInfo> current;
    if (auto text = read_text_file(config.pin_path)) {
        current = valid_stored_pin(*text, sources.clock());
    }
    // A missing, malformed or expired file leads here. The new PIN must reach the disk, or loading
    // fails; a valid stored PIN is used without rewriting the file.
    if (!current) {
        current = generate_pin(sources);
        if (auto written = write_pin_file(config, *current); !written) {
            return std::unexpected(written.error());
        }
    }
    return std::make_shared<PinRecord>(std::move(*current));
}

std::uint64_t pin_rotation_wait(std::uint64_t issued_at, std::uint64_t ttl_seconds,
                                std::optional<std::uint64_t> now) {
    if (!now) return ttl_seconds;
    // A clock behind the issue time counts as no time elapsed, and the minimum below stops at
    // zero: issued at 1000 with a lifetime of 300, the wait is 200 at 1100 and 0 from 1300 on.
    const std::uint64_t elapsed = *now > issued_at ? *now - issued_at : 0;
    return ttl_seconds - std::min(elapsed, ttl_seconds);
}

boost::asio::awaitable<void> sleep_on_timer(std::chrono::seconds wait) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    // The body runs at least once, so a zero wait still goes through the timer. A wait of 400 days
    // is slept as 365 and then 35.
    do {
        const auto step = std::min(wait, kLongestTimerStep);
        timer.expires_after(step);
        co_await timer.async_wait(boost::asio::use_awaitable);
        wait -= step;
    } while (wait.count() > 0);
}

boost::asio::awaitable<std::optional<PinReplacement>> replace_pin(SharedPinInfo record,
                                                                  const DaemonConfig& config,
                                                                  NextPin next) {
    std::optional<PinInfo> put;
    {
        auto current = co_await record->write();
        // The decision is made under the write lock, so no other writer can change the PIN between
        // the look at it and its replacement. An empty result leaves both record and file
        // untouched.
        put = next(*current);
        if (!put) co_return std::nullopt;
        *current = *put;
    }
    const auto write_file = [&record, &config] { return record->write_file(config); };
    auto written = co_await async::run_blocking(write_file);
    co_return PinReplacement{.pin = std::move(*put), .written = std::move(written)};
}

boost::asio::awaitable<PinReplacement> refresh_pin(SharedPinInfo record, const DaemonConfig& config,
                                                   PinSources sources) {
    const NextPin next = [&sources](const PinInfo& current) {
        return refresh_pin_value(current.pin, sources);
    };
    auto replaced = co_await replace_pin(std::move(record), config, next);
    // The optional is filled here because next returns a PIN for every input.
    co_return std::move(*replaced);
}

boost::asio::awaitable<void> pin_rotation_task(DaemonConfig config, SharedPinInfo pin,
                                               PinSources sources, PinSleep sleep) {
    for (;;) {
        PinInfo waited_for;
        {
            // The PIN is copied and the read lock dropped before the sleep; holding it would block
            // a refresh for the whole wait.
            auto current = co_await pin->read();
            waited_for = *current;
        }
        const std::uint64_t wait =
            pin_rotation_wait(waited_for.issued_at, waited_for.ttl_seconds, sources.clock());
        // The lifetime can come from the file and be as large as 64 unsigned bits allow, while
        // seconds are signed; without this cap a huge wait would turn negative.
        constexpr auto kLongestWait =
            static_cast<std::uint64_t>(std::numeric_limits<std::chrono::seconds::rep>::max());
        co_await sleep(std::chrono::seconds(std::min(wait, kLongestWait)));

        // A PIN refreshed during the wait lives the lifetime it was given: wait for it anew. A
        // failed file write leaves the new PIN in force; the file catches up at the next write.
        const NextPin next = [&waited_for, &sources](const PinInfo& current) {
            return current == waited_for ? std::optional(generate_pin(sources)) : std::nullopt;
        };
        (void)co_await replace_pin(pin, config, next);
    }
}

}  // namespace zemvari::syncd
