#include "zemvari/syncd_app/syncd_status.h"

#include <exception>
#include <limits>

#include "zemvari/syncd_app/quit_gate.h"

namespace zemvari::syncd_app {

SyncdHandle::~SyncdHandle() {
    try {
        shut_down();
    } catch (...) {
        // Released all the same; nobody is left to tell.
    }
}

void SyncdHandle::shut_down() {
    syncd::FolderLock folder_lock;
    std::exception_ptr failure;
    if (daemon) {
        folder_lock = std::move(daemon->folder_lock);
        if (runtime) {
            const async::TaskHandle pin_task = daemon->pin_task;
            const auto server_handle = daemon->server_handle;
            try {
                runtime->block_on(syncd::syncd_core_shutdown(std::move(*daemon)));
            } catch (...) {
                failure = std::current_exception();
                pin_task.abort();
                if (server_handle) server_handle->stop();
            }
        }
        // The daemon's parts go before the runtime that runs their tasks.
        daemon.reset();
    }
    runtime.reset();
    // Only now have the runtime's threads, and the file writes they ran, all ended.
    folder_lock.release();
    if (failure) std::rethrow_exception(failure);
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
        {"starting", status.starting},
        {"startError", status.start_error},
    };
}

SyncStatus not_running_status() {
    return SyncStatus{};
}

std::uint64_t pin_expires_at(const syncd::PinInfo& pin) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    if (pin.ttl_seconds > kMax - pin.issued_at) return kMax;
    return pin.issued_at + pin.ttl_seconds;
}

SyncStatus syncd_status_snapshot(const SyncdHandle& handle) {
    syncd::PinInfo pin = handle.daemon ? syncd::current_pin_info(*handle.daemon) : syncd::PinInfo{};
    return SyncStatus{
        .running = true,
        .port = handle.port,
        .hostname = handle.hostname,
        .fingerprint_hex = handle.fingerprint_hex,
        .pair_url = handle.pair_url,
        .pair_pin = pin.pin,
        .pair_pin_expires_at = pin_expires_at(pin),
        .starting = false,
        .start_error = {},
    };
}

SyncStatus overlay_start_progress(SyncStatus status, const StartProgress::Snapshot& progress) {
    status.starting = !status.running && progress.loop_in_progress;
    status.start_error = progress.last_error;
    return status;
}

boost::asio::awaitable<SyncStatus> syncd_status(std::shared_ptr<SyncDaemonState> state) {
    const auto pass = state->quit->enter();
    if (!pass) co_return not_running_status();
    SyncStatus status;
    {
        auto slot = co_await state->daemon->lock();
        status = *slot ? syncd_status_snapshot(**slot) : not_running_status();
        // Read while the slot is held: an attempt records its outcome before it lets go.
        status = overlay_start_progress(std::move(status), state->progress->snapshot());
    }
    co_return status;
}

}  // namespace zemvari::syncd_app
