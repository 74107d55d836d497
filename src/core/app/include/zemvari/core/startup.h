#pragma once
// The program's spine: start-up, the setup hook and the single-instance hand-over.

#include <string>
#include <vector>

#include "zemvari/platform/app.h"
#include "zemvari/syncd_app/syncd_host.h"

namespace zemvari::core {

struct StartOptions {
    std::vector<std::string> args;  // the process's command line, program name first
};

// Sets up crash reporting, builds the application and runs its event loop; once the loop has
// ended, ends the sync daemon's host in order and then the async runtime (no daemon or runtime
// thread outlives run); gives the exit code.
int run(const StartOptions& options);

// Ends the shared async runtime once the event loop and the sync side have ended: its workers
// stop, then its blocking work (a sign-in's token exchange still waiting on the network ends at
// once), and all of them are joined, so that no thread of it runs on once run returns. A task
// still under way is not resumed: it keeps the application, which is not freed.
void end_async_runtime(const platform::AppHandle& app);

// Runs once on the main thread after the window "main" exists, before any command is served:
// ensures the device id and starts the daemon's host thread in sync_host.
std::expected<void, std::string> setup_hook(const platform::AppHandle& app,
                                            syncd_app::SyncdHost& sync_host);

// A second launch arrived: bring the window forward; its arguments and folder are ignored.
void single_instance_callback(const platform::AppHandle& app, const std::vector<std::string>& args,
                              const std::string& working_folder);

// Show, unminimise and focus the window "main", in that order, when it exists.
void show_main_window(const platform::AppHandle& app);

}  // namespace zemvari::core
