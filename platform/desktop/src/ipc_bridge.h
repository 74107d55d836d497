#pragma once
// The page's road to the native side: a script-message handler with reply. Every call carries
// the per-run invocation key, which is injected only into the application's own pages.

#include <memory>
#include <string>

#include "webview_window.h"

namespace zemvari::platform {

void install_ipc_bridge(const AppHandle& app, const std::shared_ptr<GtkWebviewWindow>& window,
                        WebKitUserContentManager* content_manager,
                        const std::string& invocation_key, const std::string& app_origin);

// The script that defines window.__ZEMVARI_IPC__ for a page with this key.
std::string ipc_bridge_script(const std::string& invocation_key);

}  // namespace zemvari::platform
