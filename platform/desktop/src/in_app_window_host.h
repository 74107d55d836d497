#pragma once
// The window system's builder of in-app windows: GTK windows with a WebKit view each, on the
// app's default profile or on a profile of their own, without the command bridge.

#include <webkit2/webkit2.h>

#include "app_core.h"

namespace zemvari::platform {

// Runs on the main thread. `default_context` is the app's own web context, which outlives
// every window built here.
InAppWindowResult build_in_app_window_on_main(const AppHandle& app,
                                              WebKitWebContext* default_context,
                                              const InAppWindowOptions& options);

}  // namespace zemvari::platform
