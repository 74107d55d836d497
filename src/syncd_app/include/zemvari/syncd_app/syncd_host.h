#pragma once
// The daemon's host thread, owned from the launch to the quit: started by the setup hook, and
// ended in order before the program ends, so that no daemon thread outlives it.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "zemvari/platform/app.h"
#include "zemvari/syncd_app/sync_daemon_state.h"
#include "zemvari/syncd_app/syncd_start.h"

namespace zemvari::syncd_app {

// Quitting: closes the gate (new operations are refused, waits between attempts end at once),
// waits until every operation has ended, then takes the daemon out of the slot and shuts it
// down (its last writes included). Blocks; for the thread that ends the program.
void shut_down_sync(SyncDaemonState& state);

class SyncdHost {
  public:
    SyncdHost() = default;
    SyncdHost(const SyncdHost&) = delete;
    SyncdHost& operator=(const SyncdHost&) = delete;
    ~SyncdHost();

    // Starts the host thread (syncd_thread_main) with a clone of app. Holds the identity lock for
    // the thread's restore from here on, so that no command starts a daemon before it. Fails with
    // the thread library's text when the thread cannot be made.
    std::expected<void, std::string> start(const platform::AppHandle& app,
                                           SyncdStartHooks hooks = {});

    // The orderly end: shut_down_sync, then the host thread is joined, and then the application
    // handle kept since start is let go (the application's last reference may be this one, and
    // it goes on the calling thread). Does nothing when nothing was started, or the second time.
    void stop();

  private:
    std::optional<platform::AppHandle> app_;
    std::shared_ptr<SyncDaemonState> state_;
    std::thread thread_;
};

}  // namespace zemvari::syncd_app
