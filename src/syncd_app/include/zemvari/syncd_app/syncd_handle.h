#pragma once
// One running daemon as the application holds it, and the status record the page receives.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "zemvari/syncd/daemon.h"
#include "zemvari/syncd/daemon_runtime.h"

namespace zemvari::syncd_app {

struct SyncdHandle {
    // The daemon's own two-worker runtime; its server and PIN rotation run on it.
    std::unique_ptr<syncd::DaemonRuntime> runtime;
    // Empty once a shutdown has consumed it.
    std::optional<syncd::RunningDaemon> daemon;
    std::string fingerprint_hex;
    std::string pair_url;
    std::string hostname;
    std::uint16_t port = 0;

    SyncdHandle() = default;
    SyncdHandle(const SyncdHandle&) = delete;
    SyncdHandle& operator=(const SyncdHandle&) = delete;
    // Releasing a handle shuts its daemon down as shut_down() does; an exception of that is
    // swallowed. Blocks: never on an async worker.
    ~SyncdHandle();

    // The orderly end: the daemon's shutdown on its runtime (the server's last answers and the
    // session file's last write included), then the runtime is joined, and only then the data
    // folder's lock is given up. Rethrows what the shutdown threw; the daemon is gone all the
    // same. Does nothing the second time.
    void shut_down();
};

struct SyncStatus {
    bool running = false;
    std::uint16_t port = 0;
    std::string hostname;
    std::string fingerprint_hex;
    std::string pair_url;
    std::string pair_pin;
    std::uint64_t pair_pin_expires_at = 0;  // Unix seconds; 0: no expiry
    // A start with retries is in progress and no daemon runs.
    bool starting = false;
    // The last failed start attempt's text until a start succeeds; "" otherwise.
    std::string start_error;

    bool operator==(const SyncStatus&) const = default;
};

// What a start, refresh or regenerate gives the page: the status, or one error text.
using SyncdAttemptResult = std::expected<SyncStatus, std::string>;

// The keys in their fixed order: running, port, hostname, fingerprintHex, pairUrl, pairPin,
// pairPinExpiresAt, starting, startError.
void to_json(nlohmann::ordered_json& json, const SyncStatus& status);

// The status while no daemon runs: false, 0 and empty texts.
SyncStatus not_running_status();

// issued_at + ttl_seconds, saturating at the largest 64-bit value.
std::uint64_t pin_expires_at(const syncd::PinInfo& pin);

// The status of a running daemon with its current PIN; never waits (while a replacement or a PIN
// pairing holds the PIN's lock, it shows the PIN as the last replacement left it).
SyncStatus syncd_status_snapshot(const SyncdHandle& handle);

}  // namespace zemvari::syncd_app
