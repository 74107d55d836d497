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

SyncdAttemptResult closing() {
    return std::unexpected(std::string(kClosingError));
}

// Dropping a handle shuts its daemon down and joins its runtime: never on an async worker.
asio::awaitable<void> release_on_blocking_worker(std::shared_ptr<SyncdHandle> handle) {
    if (!handle) co_return;
    auto release = [&handle] {
        handle.reset();
        return true;
    };
    co_await run_blocking_task(release);
}

}  // namespace

asio::awaitable<SyncdAttemptResult> syncd_start_if_needed(const platform::AppHandle& app,
                                                          std::shared_ptr<SyncDaemonState> state) {
    co_return co_await syncd_start_if_needed_with(app, std::move(state), SyncdStartHooks{});
}

asio::awaitable<SyncdAttemptResult> syncd_start_if_needed_with(
    const platform::AppHandle& app, std::shared_ptr<SyncDaemonState> state, SyncdStartHooks hooks) {
    const auto pass = state->quit->enter();
    if (!pass) co_return closing();
    auto attempt = [&]() -> asio::awaitable<SyncdAttemptResult> {
        auto config = syncd_config(app);
        if (!config) {
            SyncdAttemptResult failed = std::unexpected(std::move(config.error()));
            state->progress->record_attempt(failed);
            co_return failed;
        }
        co_return co_await start_and_back_up(app, std::move(*config), *state, hooks.start_runtime);
    };
    co_return co_await run_start_loop(*state, attempt, hooks.sleep);
}

asio::awaitable<SyncdAttemptResult> syncd_refresh_pin(std::shared_ptr<SyncDaemonState> state) {
    const auto pass = state->quit->enter();
    if (!pass) co_return closing();
    // A regenerate, which stops the daemon, waits until the refresh has ended.
    auto identity = co_await state->identity->read();
    auto in_turn = co_await state->refresh->lock();
    // The daemon stays in the slot. This copy is never its last owner: a regenerate (the
    // identity lock) and the quit (the pass) take it out of the slot only after the refresh.
    std::shared_ptr<SyncdHandle> handle;
    {
        auto slot = co_await state->daemon->lock();
        handle = *slot;
    }
    if (!handle) co_return std::unexpected(std::string("syncd not running"));
    auto refresh = [&handle] {
        (void)handle->runtime->block_on(syncd::syncd_core_refresh_pin(*handle->daemon));
        return syncd_status_snapshot(*handle);
    };
    auto refreshed = co_await run_blocking_task(refresh);
    if (!refreshed) {
        co_return std::unexpected("syncd refresh pin blocking task: " + refreshed.error());
    }
    co_return std::move(*refreshed);
}

asio::awaitable<SyncdAttemptResult> syncd_regenerate(const platform::AppHandle& app,
                                                     std::shared_ptr<SyncDaemonState> state) {
    co_return co_await syncd_regenerate_with(app, std::move(state), SyncdStartHooks{});
}

asio::awaitable<SyncdAttemptResult> syncd_regenerate_with(const platform::AppHandle& app,
                                                          std::shared_ptr<SyncDaemonState> state,
                                                          SyncdStartHooks hooks) {
    const auto pass = state->quit->enter();
    if (!pass) co_return closing();
    auto config = syncd_config(app);
    if (!config) co_return std::unexpected(std::move(config.error()));

    // One regenerate at a time, and no start, backup or refresh beside it: each step below acts
    // on the identity that the one before left.
    auto identity = co_await state->identity->write();

    // The vault copies go first, while the daemon still runs: whatever interrupts the rest, the
    // old identity can no longer come back from the vault. If they cannot be deleted, nothing
    // else changes.
    auto delete_copies = [&app] { return delete_syncd_identity(app); };
    auto deleted = co_await run_blocking_task(delete_copies);
    if (!deleted) co_return std::unexpected("syncd identity delete: " + deleted.error());
    if (!*deleted) co_return std::unexpected("syncd identity delete: " + deleted->error());

    std::shared_ptr<SyncdHandle> handle;
    {
        auto slot = co_await state->daemon->lock();
        handle = std::move(*slot);
    }
    if (handle) {
        auto stop = [&handle] {
            handle->shut_down();
            handle.reset();
            return true;
        };
        auto stopped = co_await run_blocking_task(stop);
        if (!stopped) {
            co_await release_on_blocking_worker(std::move(handle));
            co_return std::unexpected("syncd shutdown blocking task: " + stopped.error());
        }
    }

    const std::filesystem::path data_dir = config->data_dir;
    auto delete_files = [&data_dir] {
        for (const char* name : kRegeneratedFiles) {
            std::error_code ignored;
            std::filesystem::remove(data_dir / name, ignored);
        }
        return true;
    };
    co_await run_blocking_task(delete_files);

    auto status = co_await start_syncd_attempt(std::move(*config), *state, hooks.start_runtime);
    if (!status) co_return status;
    auto backup = [&app] {
        backup_syncd_identity(app);
        return true;
    };
    co_await run_blocking_task(backup);
    co_return status;
}

}  // namespace zemvari::syncd_app
