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
// ended, ends the sync daemon's host in order (no daemon thread outlives run); gives the exit
// code.
int run(const StartOptions& options);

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
