#pragma once
// What an application handle points at: the state shared by every part of the framework.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zemvari/platform/app.h"

namespace zemvari::platform {

struct AppCore {
    AppConfig config;
    ManagedStates states;
    std::unique_ptr<AsyncRuntime> runtime;
    std::vector<std::unique_ptr<Plugin>> plugins;
    InvokeHandler invoke_handler;
    const RuntimeAuthority* authority = nullptr;  // the context's; lives as long as the run
    std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;  // main thread only
    std::function<void(std::function<void()>)> post_to_main;
    std::function<void(int)> exit;
    InAppWindowBuilder in_app_windows;  // main thread only; none while no window system runs
};

}  // namespace zemvari::platform
