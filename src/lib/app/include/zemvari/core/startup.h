#pragma once
// The program's spine: start-up, the setup hook and the single-instance hand-over.

#include <string>
#include <vector>

#include "zemvari/platform/app.h"

namespace zemvari::core {

struct StartOptions {
    std::vector<std::string> args;  // the process's command line, program name first
};

// Sets up crash reporting, builds the application and runs its event loop; gives the exit code.
int run(const StartOptions& options);

// Runs once on the main thread after the window "main" exists, before any command is served.
std::expected<void, std::string> setup_hook(const platform::AppHandle& app);

// A second launch arrived: bring the window forward; its arguments and folder are ignored.
void single_instance_callback(const platform::AppHandle& app, const std::vector<std::string>& args,
                              const std::string& working_folder);

// Show, unminimise and focus the window "main", in that order, when it exists.
void show_main_window(const platform::AppHandle& app);

}  // namespace zemvari::core
