#pragma once
// Starting the daemon: one attempt under the daemon slot, the retry policy around attempts, and
// the host thread that starts it at launch.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "zemvari/platform/app.h"
#include "zemvari/syncd/config.h"
#include "zemvari/syncd/daemon.h"
#include "zemvari/syncd_app/sync_daemon_state.h"
#include "zemvari/syncd_app/syncd_config.h"
#include "zemvari/syncd_app/syncd_handle.h"

namespace zemvari::syncd_app {

// Retries after the first attempt, and the wait before each of them.
inline constexpr std::uint64_t kMaxStartRetries = 3;
inline constexpr std::array<std::uint64_t, kMaxStartRetries> kRetryBackoffSeconds{2, 10, 30};

// Lower-case phrases that mark an error text as a failed start, tried in this order.
inline constexpr std::array<std::string_view, 4> kStartFailurePhrases{
    "syncd start:", "startfailed", "start failed", "did not start listening"};

// A started daemon and its first status.
struct StartedDaemon {
    std::unique_ptr<SyncdHandle> handle;
    SyncStatus status;
};

// Blocks until the daemon listens (or fails); runs on a blocking worker.
using StartRuntime =
    std::function<std::expected<StartedDaemon, std::string>(syncd::DaemonConfig, std::uint16_t)>;
// Waits between attempts.
using RetrySleep = std::function<boost::asio::awaitable<void>(std::chrono::seconds)>;

// What the starts depend on; tests substitute a start that fails on demand and a clock that does
// not sleep.
struct SyncdStartHooks {
    StartRuntime start_runtime;  // start_syncd_runtime with the daemon's own options
    RetrySleep sleep;            // empty: the quit gate's timer, which quitting cuts short
    SyncdStartHooks();
};

// True when the text, ASCII-lower-cased, holds one of kStartFailurePhrases.
bool is_syncd_start_failure(std::string_view error);

// Builds the daemon's two-worker "zemvari-syncd" runtime and blocks on the daemon start there.
// Errors: "runtime build: {}", "syncd start: {}".
std::expected<StartedDaemon, std::string> start_syncd_runtime(
    syncd::DaemonConfig config, std::uint16_t port, syncd::DaemonStartOptions options = {});

// One attempt: holds the slot for the whole attempt; gives the running daemon's status when one
// is there, else starts one on a blocking worker and stores it, and records the outcome in the
// starts' progress. The caller holds the identity lock. Error texts: the start's,
// "syncd start blocking task: {}", or kClosingError once the application is closing.
boost::asio::awaitable<SyncdAttemptResult> start_syncd_attempt(SyncdConfig config,
                                                               const SyncDaemonState& state,
                                                               StartRuntime start_runtime);

// An attempt as the starts with retries make it: under the identity lock (shared), the attempt
// and, when it succeeds, the copy of the identity files to the vault.
boost::asio::awaitable<SyncdAttemptResult> start_and_back_up(const platform::AppHandle& app,
                                                             SyncdConfig config,
                                                             const SyncDaemonState& state,
                                                             StartRuntime start_runtime);

// The retry policy: up to 3 retries of a start failure after 2, 10 and 30 s, with its log lines
// (target "syncd"). Any other failure ends it at once, and so does quitting.
boost::asio::awaitable<SyncdAttemptResult> retry_syncd_start(
    std::function<boost::asio::awaitable<SyncdAttemptResult>()> attempt, RetrySleep sleep,
    const QuitGate& quit);

// The one start loop of the state: runs the retry policy around attempt unless a loop is in
// progress already, whose outcome it then waits for and gives.
boost::asio::awaitable<SyncdAttemptResult> run_start_loop(
    const SyncDaemonState& state,
    std::function<boost::asio::awaitable<SyncdAttemptResult>()> attempt, RetrySleep sleep);

// The automatic start: attempts with the configuration, under the retry policy, as the state's
// start loop; the identity is copied to the vault after the start.
boost::asio::awaitable<SyncdAttemptResult> start_syncd_with_retries(const platform::AppHandle& app,
                                                                    SyncdConfig config,
                                                                    const SyncDaemonState& state,
                                                                    SyncdStartHooks hooks = {});

// The body of the host thread: restores missing identity files (holding the identity lock, which
// the caller may have taken already), then runs the automatic start on a runtime of its own, and
// ends. Failures go to standard error; nothing is said when quitting ended the start.
void syncd_thread_main(platform::AppHandle app);
void syncd_thread_main(platform::AppHandle app, const SyncdStartHooks& hooks,
                       std::optional<SyncDaemonState::IdentityLock::WriteGuard> restoring = {});

}  // namespace zemvari::syncd_app
