#pragma once
// Creates the WebKit context and the application's windows from the app context.

#include <memory>
#include <string>

#include "app_core.h"
#include "webview_window.h"

namespace zemvari::platform {

class WebviewHost {
  public:
    WebviewHost(const AppHandle& app, const AppContext& context, const RunOptions& options);
    ~WebviewHost();
    WebviewHost(const WebviewHost&) = delete;
    WebviewHost& operator=(const WebviewHost&) = delete;

    // Creates the window of this configuration and starts loading its page.
    std::shared_ptr<GtkWebviewWindow> create_window(const WindowConfig& window);

    // The app's default web context (its profile); lives as long as the host.
    WebKitWebContext* web_context() const;

    // The origin the application's own pages are served from ("zemvari://localhost").
    static constexpr const char* kScheme = "zemvari";
    static constexpr const char* kOrigin = "zemvari://localhost";

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zemvari::platform
