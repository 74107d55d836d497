#include "zemvari/syncd_app/syncd_start.h"

#include <cstdio>
#include <exception>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "zemvari/core/log_event.h"
#include "zemvari/syncd_app/blocking_task.h"
#include "zemvari/syncd_app/identity_mirror.h"
#include "zemvari/syncd_app/pair_link.h"
#include "zemvari/text/ascii_case.h"

namespace zemvari::syncd_app {

namespace asio = boost::asio;
using platform::LogLevel;

namespace {

std::expected<StartedDaemon, std::string> start_with_own_options(syncd::DaemonConfig config,
                                                                 std::uint16_t port) {
    return start_syncd_runtime(std::move(config), port);
}

}  // namespace

SyncdStartHooks::SyncdStartHooks() : start_runtime(start_with_own_options) {}

bool is_syncd_start_failure(std::string_view error) {
    const std::string folded = text::ascii_lowercase(error);
    for (std::string_view phrase : kStartFailurePhrases) {
        if (folded.find(phrase) != std::string::npos) return true;
    }
    return false;
}

std::expected<StartedDaemon, std::string> start_syncd_runtime(syncd::DaemonConfig config,
                                                              std::uint16_t port,
                                                              syncd::DaemonStartOptions options) {
    auto handle = std::make_unique<SyncdHandle>();
    try {
        handle->runtime = std::make_unique<syncd::DaemonRuntime>();
    } catch (const std::exception& error) {
        return std::unexpected(fmt::format("runtime build: {}", error.what()));
    }
    auto started = handle->runtime->block_on(syncd::syncd_core_start(std::move(config), options));
    if (!started) return std::unexpected(fmt::format("syncd start: {}", started.error().message()));

    const syncd::PinInfo pin = syncd::current_pin_info(*started);
    handle->hostname = started->hostname;
    handle->fingerprint_hex = syncd::daemon_fingerprint(*started);
    handle->pair_url =
        pair_link(handle->hostname, port, handle->fingerprint_hex, started->shared_secret_text);
    handle->port = port;
    handle->daemon = std::move(*started);
    SyncStatus status{
        .running = true,
        .port = port,
        .hostname = handle->hostname,
        .fingerprint_hex = handle->fingerprint_hex,
        .pair_url = handle->pair_url,
        .pair_pin = pin.pin,
        .pair_pin_expires_at = pin_expires_at(pin),
        .starting = false,
        .start_error = {},
    };
    return StartedDaemon{std::move(handle), std::move(status)};
}

asio::awaitable<SyncdAttemptResult> start_syncd_attempt(SyncdConfig config,
                                                        const SyncDaemonState& state,
                                                        StartRuntime start_runtime) {
    auto slot = co_await state.daemon->lock();
    if (*slot) {
        SyncdAttemptResult running = syncd_status_snapshot(**slot);
        state.progress->record_attempt(running);
        co_return running;
    }
    // At quit nothing new starts; a daemon that an attempt under way stores is shut down by the
    // quitting thread.
    if (state.quit->closed()) co_return std::unexpected(std::string(kClosingError));

    const std::uint16_t port = config.port;
    auto start = [&start_runtime, daemon_config = daemon_config_from(config), port]() mutable {
        return start_runtime(std::move(daemon_config), port);
    };
    auto outcome = co_await run_blocking_task(std::move(start));
    SyncdAttemptResult result;
    if (!outcome) {
        result = std::unexpected("syncd start blocking task: " + outcome.error());
    } else if (!*outcome) {
        result = std::unexpected(std::move(outcome->error()));
    } else {
        *slot = std::move((*outcome)->handle);
        result = std::move((*outcome)->status);
    }
    // Recorded while the slot is held, so that a status taken next sees it.
    state.progress->record_attempt(result);
    co_return result;
}

asio::awaitable<SyncdAttemptResult> start_and_back_up(const platform::AppHandle& app,
                                                      SyncdConfig config,
                                                      const SyncDaemonState& state,
                                                      StartRuntime start_runtime) {
    auto identity = co_await state.identity->read();
    auto status = co_await start_syncd_attempt(std::move(config), state, std::move(start_runtime));
    if (status) {
        auto backup = [&app] {
            backup_syncd_identity(app);
            return true;
        };
        co_await run_blocking_task(backup);
    }
    co_return status;
}

asio::awaitable<SyncdAttemptResult> retry_syncd_start(
    std::function<asio::awaitable<SyncdAttemptResult>()> attempt, RetrySleep sleep,
    const QuitGate& quit) {
    for (std::uint64_t retries = 0;; ++retries) {
        auto result = co_await attempt();
        if (result) {
            if (retries > 0) {
                core::log_syncd_line(LogLevel::Info,
                                     fmt::format("syncd started retry_count={}", retries));
            }
            co_return result;
        }
        const bool start_failure = is_syncd_start_failure(result.error());
        if (retries < kMaxStartRetries && start_failure) {
            const std::uint64_t wait = kRetryBackoffSeconds[retries];
            core::log_syncd_line(LogLevel::Warn,
                                 fmt::format("syncd start failed; retry_attempt={} max_retries={} "
                                             "backoff_seconds={} error_kind=start_failed detail={}",
                                             retries + 1, kMaxStartRetries, wait, result.error()));
            co_await sleep(std::chrono::seconds(wait));
            if (quit.closed()) co_return std::unexpected(std::string(kClosingError));
            continue;
        }
        if (start_failure) {
            core::log_syncd_line(LogLevel::Error,
                                 fmt::format("syncd start failed after retries max_retries={} "
                                             "error_kind=start_failed detail={}",
                                             kMaxStartRetries, result.error()));
        }
        co_return result;
    }
}

asio::awaitable<SyncdAttemptResult> run_start_loop(
    const SyncDaemonState& state, std::function<asio::awaitable<SyncdAttemptResult>()> attempt,
    RetrySleep sleep) {
    auto begun = state.progress->begin_loop();
    if (auto* running = std::get_if<StartProgress::Outcome>(&begun)) {
        const StartProgress::Outcome outcome = *running;
        co_return co_await outcome->wait();
    }
    auto& loop = std::get<StartProgress::Loop>(begun);
    if (!sleep) {
        sleep = [quit = state.quit](std::chrono::seconds wait) { return quit->wait(wait); };
    }
    auto result = co_await retry_syncd_start(std::move(attempt), std::move(sleep), *state.quit);
    loop.end(result);
    co_return result;
}

asio::awaitable<SyncdAttemptResult> start_syncd_with_retries(const platform::AppHandle& app,
                                                             SyncdConfig config,
                                                             const SyncDaemonState& state,
                                                             SyncdStartHooks hooks) {
    auto attempt = [&]() { return start_and_back_up(app, config, state, hooks.start_runtime); };
    co_return co_await run_start_loop(state, attempt, hooks.sleep);
}

void syncd_thread_main(platform::AppHandle app) {
    syncd_thread_main(std::move(app), SyncdStartHooks{});
}

void syncd_thread_main(platform::AppHandle app, const SyncdStartHooks& hooks,
                       std::optional<SyncDaemonState::IdentityLock::WriteGuard> restoring) {
    auto state = app.states().get<SyncDaemonState>();
    const auto pass = state->quit->enter();
    if (!pass) return;
    std::unique_ptr<asio::io_context> runtime;
    try {
        runtime = std::make_unique<asio::io_context>();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "syncd host runtime: %s\n", error.what());
        return;
    }
    auto start = [&app, &hooks, &state, &restoring]() -> asio::awaitable<void> {
        // Before any daemon starts: nothing else reads or writes the identity meanwhile.
        if (!restoring) restoring.emplace(co_await state->identity->write());
        restore_syncd_identity(app);
        restoring.reset();

        auto config = syncd_config(app);
        if (!config) {
            std::fprintf(stderr, "syncd paths: %s\n", config.error().c_str());
            co_return;
        }
        auto started = co_await start_syncd_with_retries(app, std::move(*config), *state, hooks);
        if (!started && started.error() != kClosingError) {
            std::fprintf(stderr, "syncd start failed: %s\n", started.error().c_str());
        }
    };
    asio::co_spawn(*runtime, start(), [](std::exception_ptr error) {
        if (!error) return;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& thrown) {
            std::fprintf(stderr, "syncd start failed: %s\n", thrown.what());
        } catch (...) {
            std::fprintf(stderr, "syncd start failed: unknown error\n");
        }
    });
    runtime->run();
}

}  // namespace zemvari::syncd_app
