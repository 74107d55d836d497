#pragma once
// The desktop application framework: builder, application handle, plugins, command calls and
// the windows, on one event loop that runs on the main thread.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zemvari/platform/async_runtime.h"
#include "zemvari/platform/context.h"
#include "zemvari/platform/managed_states.h"

namespace zemvari::platform {

// A JSON value already serialised to text.
struct JsonText {
    std::string text;
};

// A command's outcome: a JSON value, or one error text for the page.
using CommandOutcome = std::expected<JsonText, std::string>;

JsonText json_null();
JsonText json_value(const nlohmann::ordered_json& value);
JsonText json_string(std::string_view text);

// Carries exactly one outcome of a call back to the page; may be used from any thread. The
// first outcome wins; a resolver dropped without an outcome gives the page nothing.
class CommandResolver {
  public:
    using Deliver = std::function<void(CommandOutcome)>;
    explicit CommandResolver(Deliver deliver) : deliver_(std::move(deliver)) {}

    void resolve(CommandOutcome outcome);
    bool resolved() const;

  private:
    mutable std::mutex mutex_;
    Deliver deliver_;
};

struct CommandCall {
    std::string command;
    nlohmann::json args = nlohmann::json::object();
    std::string window_label;
    std::shared_ptr<CommandResolver> resolver;
};

// A window of the application. Operations run on the main thread; outcomes are ignored.
class Window {
  public:
    virtual ~Window() = default;
    virtual std::string_view label() const = 0;
    virtual void show() = 0;
    virtual void unminimize() = 0;
    virtual void set_focus() = 0;
};

struct AppCore;
class AppHandle;

// The application's command dispatcher: false when the name is not one of its commands.
using InvokeHandler = std::function<bool(const AppHandle&, CommandCall&)>;

// A cheap, copyable handle on the running application; safe to pass to other threads.
class AppHandle {
  public:
    explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

    // A handle on an application that has no event loop and no windows (tools, tests).
    static AppHandle create_detached(AppConfig config, InvokeHandler invoke_handler = nullptr,
                                     std::size_t runtime_threads = 2);

    ManagedStates& states() const;
    AsyncRuntime& runtime() const;
    const AppConfig& config() const;
    // The window with this label, or null. Main thread only.
    std::shared_ptr<Window> get_window(std::string_view label) const;
    // Runs `task` on the main thread (at once when detached).
    void run_on_main(std::function<void()> task) const;
    // Ends the event loop with this exit code.
    void exit(int code) const;

    AppCore& core() const { return *core_; }

  private:
    std::shared_ptr<AppCore> core_;
};

enum class PluginStart { Continue, ExitProcess };

class Plugin {
  public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;
    // Runs while the application is built, before any window exists. ExitProcess ends the
    // process with code 0 at once (a second instance); an error fails the run.
    virtual std::expected<PluginStart, std::string> initialize(const AppHandle&) {
        return PluginStart::Continue;
    }
    // A plugin command ("plugin:<name>|<command>"); nullopt when the plugin has no such command.
    virtual std::optional<CommandOutcome> handle(std::string_view, const nlohmann::json&) {
        return std::nullopt;
    }
};

using SetupHook = std::function<std::expected<void, std::string>(const AppHandle&)>;

struct RunOptions {
    // Started by a WebDriver session: allow automation and hand the main view to it.
    bool automation = false;
    // Folder of the webview's persistent data (local storage) and its cache.
    std::string webview_data_dir;
    std::string webview_cache_dir;
    // Called on the main thread with the title of each desktop notification the page shows.
    std::function<void(std::string_view title)> notification_shown;
};

class AppBuilder {
  public:
    AppBuilder();
    AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
    template <class T>
    AppBuilder& manage(std::shared_ptr<T> value) {
        pending_states_.push_back([value](ManagedStates& states) { states.manage<T>(value); });
        return *this;
    }
    AppBuilder& setup(SetupHook hook);
    AppBuilder& invoke_handler(InvokeHandler handler);

    // Builds the application from the context (plugins, states, window "main", setup hook) and
    // runs the event loop on this thread until it ends; gives the loop's exit code.
    std::expected<int, std::string> run(AppContext context, RunOptions options);

  private:
    std::vector<std::unique_ptr<Plugin>> plugins_;
    std::vector<std::function<void(ManagedStates&)>> pending_states_;
    SetupHook setup_;
    InvokeHandler invoke_handler_;
};

// Routes one call from the page: framework commands ("plugin:…") through the allow-list to the
// plugins, everything else to the invoke handler. Gives exactly one outcome to the resolver.
void dispatch_call(const AppHandle& app, CommandCall call, bool local_page);

}  // namespace zemvari::platform
