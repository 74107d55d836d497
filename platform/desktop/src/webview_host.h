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

    // Has WebKit paint page content on the CPU (the compositor still uses GL, so blurs and layers
    // look the same). Skia's GPU painting threads, on a software GL, cost seconds of CPU at start
    // and about 100 MiB per web process for a page this simple. It sets an environment variable
    // that the web processes inherit: call it before any other thread starts. A value the user
    // set is kept.
    static void prefer_cpu_painting();

    // Has JavaScriptCore run scripts in its interpreter only, without its JIT compilers. The
    // page's script runs for milliseconds at a time, so compiling it buys no time, while the
    // compilers' code and memory cost about 10 MiB across the window's processes. An environment
    // variable that the web processes inherit, as above: call it before any other thread starts.
    // A value the user set is kept.
    static void interpret_javascript();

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
