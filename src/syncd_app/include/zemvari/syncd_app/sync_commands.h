#pragma once
// The sync commands that start the daemon, refresh its PIN and regenerate its identity. None
// holds the daemon slot while it sleeps, backs up, deletes or waits for a refresh or shutdown.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "zemvari/platform/app.h"
#include "zemvari/syncd_app/sync_daemon_state.h"
#include "zemvari/syncd_app/syncd_start.h"

namespace zemvari::syncd_app {

// The running daemon's status, or a new daemon's after up to 3 retries; the identity files are
// copied to the vault after every successful attempt. The error is the last attempt's text.
boost::asio::awaitable<SyncdAttemptResult> syncd_start_if_needed(
    const platform::AppHandle& app, std::shared_ptr<SyncDaemonState> state);
boost::asio::awaitable<SyncdAttemptResult> syncd_start_if_needed_with(
    const platform::AppHandle& app, std::shared_ptr<SyncDaemonState> state, SyncdStartHooks hooks);

// A new PIN, valid 300 s; the daemon serves from its slot meanwhile, and a second refresh waits
// for the first. Errors: "syncd not running", "syncd refresh pin blocking task: {}".
boost::asio::awaitable<SyncdAttemptResult> syncd_refresh_pin(
    std::shared_ptr<SyncDaemonState> state);

// Stops the daemon, deletes its identity files and vault copies, and starts one with a new
// identity (one attempt). Errors: the configuration's or the start's text, or
// "syncd shutdown blocking task: {}".
boost::asio::awaitable<SyncdAttemptResult> syncd_regenerate(const platform::AppHandle& app,
                                                            std::shared_ptr<SyncDaemonState> state);
boost::asio::awaitable<SyncdAttemptResult> syncd_regenerate_with(
    const platform::AppHandle& app, std::shared_ptr<SyncDaemonState> state, SyncdStartHooks hooks);

}  // namespace zemvari::syncd_app
