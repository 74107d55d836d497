#pragma once
// Only one running instance per user: a second launch hands its arguments and working folder to
// the running instance over a Unix socket and exits with code 0 before it opens any window.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zemvari/platform/app.h"

namespace zemvari::platform {

using SingleInstanceCallback = std::function<void(
    const AppHandle& app, const std::vector<std::string>& args, const std::string& working_folder)>;

struct SingleInstanceOptions {
    std::vector<std::string> args;      // this launch's command line
    std::filesystem::path socket_path;  // empty: derived from the identifier in the runtime folder
};

std::unique_ptr<Plugin> single_instance_plugin(SingleInstanceCallback callback,
                                               SingleInstanceOptions options);

}  // namespace zemvari::platform
