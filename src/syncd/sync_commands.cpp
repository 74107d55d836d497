/*
 * Carries out the sync commands: start the daemon, give it a new PIN, or replace its whole
 * identity. Refresh and regenerate move the handle out of the shared slot under a short lock, work
 * on it on a blocking worker, and fill the slot again at the end. While it is out, others see no
 * running daemon. A successful start or regenerate ends with a backup of the identity.
 */
#include "zemvari/syncd_app/sync_commands.h"

#include <filesystem>
#include <system_error>

#include "zemvari/syncd/config.h"
#include "zemvari/syncd_app/blocking_task.h"
#include "zemvari/syncd_app/identity_mirror.h"

namespace zemvari::syncd_app {

namespace asio = boost::asio;

namespace {

// Regenerate removes these from the syncd folder; sessions.json stays.
constexpr const char* kRegeneratedFiles[] = {syncd::kCertFileName, syncd::kKeyFileName,
                                             syncd::kSharedSecretFileName,
                                             syncd::kChosenHostnameFileName, syncd::kPinFileName};

// Dropping a handle joins its runtime: never on an async worker.
asio::awaitable<void> release_on_blocking_worker(std::unique_ptr<SyncdHandle> handle) {
    if (!handle) co_return;
    co_await run_blocking_task([&handle] {
        handle.reset();
        return true;
    });
}

asio::awaitable<void> backup_on_blocking_worker(const platform::AppHandle& app) {
    co_await run_blocking_task([&app] {
        backup_syncd_identity(app);
        return true;
    });
}

}  // namespace

asio::awaitable<SyncdAttemptResult> syncd_start_if_needed(const platform::AppHandle& app,
                                                          std::shared_ptr<SyncDaemonState> state) {
    co_return co_await syncd_start_if_needed_with(app, std::move(state), SyncdStartHooks{});
}

asio::awaitable<SyncdAttemptResult> syncd_start_if_needed_with(
    const platform::AppHandle& app, std::shared_ptr<SyncDaemonState> state, SyncdStartHooks hooks) {
    // The references hold because this frame stays alive until the retries are over. The
    // configuration is built anew for each attempt, which moves it away.
    auto attempt = [&]() -> asio::awaitable<SyncdAttemptResult> {
        auto config = syncd_config(app);
        if (!config) co_return std::unexpected(std::move(config.error()));
        auto status = co_await start_syncd_attempt(std::move(*config), *state, hooks.start_runtime);
        // This also runs when the daemon was already up, so a stale vault entry is overwritten.
        if (status) co_await backup_on_blocking_worker(app);
        co_return status;
    };
    co_return co_await retry_syncd_start(attempt, hooks.sleep);
}

asio::awaitable<SyncdAttemptResult> syncd_refresh_pin(std::shared_ptr<SyncDaemonState> state) {
    std::unique_ptr<SyncdHandle> handle;
    {
        auto slot = co_await state->daemon->lock();
        if (!*slot) co_return std::unexpected(std::string("syncd not running"));
        handle = std::move(*slot);
    }
    // block_on would hold up an async worker, hence the blocking task. The snapshot is taken in
    // the same task, while no one else can reach the handle.
    auto refreshed = co_await run_blocking_task([&handle] {
        (void)handle->runtime->block_on(syncd::syncd_core_refresh_pin(*handle->daemon));
        return syncd_status_snapshot(*handle);
    });
    // The daemon is not put back after a failed task; its handle is released.
    if (!refreshed) {
        co_await release_on_blocking_worker(std::move(handle));
        co_return std::unexpected("syncd refresh pin blocking task: " + refreshed.error());
    }
    // A start may have filled the slot in the meantime. The refreshed daemon takes its place, and
    // the other is released after the lock is gone, since joining its runtime can take long.
    std::unique_ptr<SyncdHandle> stored_meanwhile;
    {
        auto slot = co_await state->daemon->lock();
        stored_meanwhile = std::move(*slot);
        *slot = std::move(handle);
    }
    co_await release_on_blocking_worker(std::move(stored_meanwhile));
    co_return std::move(*refreshed);
}

asio::awaitable<SyncdAttemptResult> syncd_regenerate(const platform::AppHandle& app,
                                                     std::shared_ptr<SyncDaemonState> state) {
    co_return co_await syncd_regenerate_with(app, std::move(state), SyncdStartHooks{});
}

asio::awaitable<SyncdAttemptResult> syncd_regenerate_with(const platform::AppHandle& app,
                                                          std::shared_ptr<SyncDaemonState> state,
                                                          SyncdStartHooks hooks) {
    // Read first, so that a configuration failure leaves the running daemon alone.
    auto config = syncd_config(app);
    if (!config) co_return std::unexpected(std::move(config.error()));

    std::unique_ptr<SyncdHandle> handle;
    {
        auto slot = co_await state->daemon->lock();
        handle = std::move(*slot);
    }
    if (handle) {
        auto stopped = co_await run_blocking_task([&handle] {
            handle->runtime->block_on(syncd::syncd_core_shutdown(std::move(*handle->daemon)));
            // Its content was moved into the shutdown. Emptying it keeps the handle's destructor
            // from stopping the server a second time.
            handle->daemon.reset();
            handle.reset();
            return true;
        });
        if (!stopped) {
            co_await release_on_blocking_worker(std::move(handle));
            co_return std::unexpected("syncd shutdown blocking task: " + stopped.error());
        }
    }

    const std::filesystem::path data_dir = config->data_dir;
    co_await run_blocking_task([&app, &data_dir] {
        for (const char* name : kRegeneratedFiles) {
            // With an error code, a missing file does not throw and the remaining names are still
            // handled.
            std::error_code ignored;
            std::filesystem::remove(data_dir / name, ignored);
        }
        // The vault copy has to go too, or a later restore could bring the old identity back.
        delete_syncd_identity(app);
        return true;
    });

    // A single attempt, without the retries of a normal start. If it fails, the old identity is
    // already gone and nothing is backed up.
    auto status = co_await start_syncd_attempt(std::move(*config), *state, hooks.start_runtime);
    if (!status) co_return status;
    co_await backup_on_blocking_worker(app);
    co_return status;
}

}  // namespace zemvari::syncd_app
