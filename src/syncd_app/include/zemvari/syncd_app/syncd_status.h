#pragma once
// The command that reports the daemon's status to the page.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "zemvari/syncd_app/sync_daemon_state.h"
#include "zemvari/syncd_app/syncd_handle.h"

namespace zemvari::syncd_app {

// The status with the starts' progress: starting while a start with retries is in progress and
// no daemon runs, and the last failed attempt's text.
SyncStatus overlay_start_progress(SyncStatus status, const StartProgress::Snapshot& progress);

// The running daemon's status, or the not-running status, with the starts' progress; waits for
// the slot (a start attempt holds it for its whole start) and starts nothing.
boost::asio::awaitable<SyncStatus> syncd_status(std::shared_ptr<SyncDaemonState> state);

}  // namespace zemvari::syncd_app
