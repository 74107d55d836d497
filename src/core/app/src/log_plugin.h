#pragma once
// The framework's log plugin: the log file in the log folder and standard output.

#include <memory>

#include "zemvari/platform/app.h"

namespace zemvari::core {

std::unique_ptr<platform::Plugin> log_plugin();

}  // namespace zemvari::core
