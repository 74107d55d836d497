/*
 * Turns the daemon's handle into the status shown to callers and its JSON form, and takes the
 * handle apart in a fixed order when it is dropped. An empty slot gives the default status.
 */
#include "zemvari/syncd_app/syncd_status.h"

#include <limits>

namespace zemvari::syncd_app {

SyncdHandle::~SyncdHandle() {
    if (daemon) {
        daemon->pin_task.abort();
        if (daemon->server_handle) daemon->server_handle->stop();
    }
    // The daemon's parts go before the runtime that runs their tasks.
    daemon.reset();
    runtime.reset();
}

void to_json(nlohmann::ordered_json& json, const SyncStatus& status) {
    json = nlohmann::ordered_json{
        {"running", status.running},
        {"port", status.port},
        {"hostname", status.hostname},
        {"fingerprintHex", status.fingerprint_hex},
        {"pairUrl", status.pair_url},
        {"pairPin", status.pair_pin},
        {"pairPinExpiresAt", status.pair_pin_expires_at},
    };
}

SyncStatus not_running_status() {
    return SyncStatus{};
}

std::uint64_t pin_expires_at(const syncd::PinInfo& pin) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // Tested by subtraction so that the sum cannot wrap: with 10 left below the maximum and a
    // lifetime of 300, the result is the maximum.
    if (pin.ttl_seconds > kMax - pin.issued_at) return kMax;
    return pin.issued_at + pin.ttl_seconds;
}

SyncStatus syncd_status_snapshot(const SyncdHandle& handle) {
    // A handle whose daemon has been taken out gives an empty PIN record instead of being
    // dereferenced.
    syncd::PinInfo pin = handle.daemon ? syncd::current_pin_info(*handle.daemon) : syncd::PinInfo{};
    return SyncStatus{
        .running = true,
        .port = handle.port,
        .hostname = handle.hostname,
        .fingerprint_hex = handle.fingerprint_hex,
        .pair_url = handle.pair_url,
        .pair_pin = pin.pin,
        .pair_pin_expires_at = pin_expires_at(pin),
    };
}

boost::asio::awaitable<SyncStatus> syncd_status(std::shared_ptr<SyncDaemonState> state) {
    SyncStatus status;
    {
        // The status is copied under the lock, so the result does not depend on the handle
        // afterwards.
        auto slot = co_await state->daemon->lock();
        status = *slot ? syncd_status_snapshot(**slot) : not_running_status();
    }
    co_return status;
}

}  // namespace zemvari::syncd_app
