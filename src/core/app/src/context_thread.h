#pragma once
// Builds the application context on a thread of its own with an 8 MiB stack.

#include "zemvari/platform/context.h"

namespace zemvari::core {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Runs app_context on the context thread and waits for it. A thread that cannot be started is a
// fatal error; a context that fails to build ends the process with code 101.
platform::AppContext build_context_on_own_thread();

}  // namespace zemvari::core
