#pragma once
// Settings of WebKit's own processes (web, network), which take them from the environment they
// copy from this process's when they start. The app sets them at start for itself alone: the
// programs it starts do not get them (process_start.h). A value the user set is kept.

#include <array>

#include "zemvari/platform/process_start.h"

namespace zemvari::platform {

inline constexpr std::array<OwnVariable, 2> kWebProcessSettings{{
    // WebKit paints page content on the CPU (the compositor still uses GL, so blurs and layers
    // look the same). Skia's GPU painting threads, on a software GL, cost seconds of CPU at
    // start and about 100 MiB per web process for a page this simple.
    {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"},
    // JavaScriptCore runs scripts in its interpreter only, without its JIT compilers. The page's
    // script runs for milliseconds at a time, so compiling it buys no time, while the compilers'
    // code and memory cost about 10 MiB across the window's processes.
    {"JSC_useJIT", "false"},
}};

}  // namespace zemvari::platform
