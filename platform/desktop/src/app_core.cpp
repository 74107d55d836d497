/*
 * Implements the handle's operations on the shared core, and the path of a command call from the
 * page to its single outcome. A call goes either to a plugin, after the authority has agreed, or
 * to the application's own handler. Both answer through the call's resolver, which passes on the
 * first outcome and drops later ones. The handle itself holds no logic: the functions stored in
 * the core decide whether work is posted to a loop or run in place.
 */
#include "app_core.h"

#include <fmt/format.h>

namespace zemvari::platform {

JsonText json_null() {
    return JsonText{"null"};
}

JsonText json_value(const nlohmann::ordered_json& value) {
    // Compact output with non-ASCII text left as it is. Invalid UTF-8 is replaced instead of
    // throwing, so odd bytes in a value can't lose the answer.
    return JsonText{value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

JsonText json_string(std::string_view text) {
    return json_value(nlohmann::ordered_json(text));
}

void CommandResolver::resolve(CommandOutcome outcome) {
    Deliver deliver;
    {
        std::lock_guard lock(mutex_);
        // Taking the callback out under the lock makes the first caller win. It is called after
        // the lock is released, so it may use this resolver again without a deadlock.
        deliver = std::move(deliver_);
        deliver_ = nullptr;
    }
    if (deliver) deliver(std::move(outcome));
}

bool CommandResolver::resolved() const {
    std::lock_guard lock(mutex_);
    // Turns true as soon as an outcome is taken, which can be shortly before its delivery has
    // finished.
    return !deliver_;
}

AppHandle AppHandle::create_detached(AppConfig config, InvokeHandler invoke_handler,
                                     std::size_t runtime_threads,
                                     InAppWindowBuilder in_app_windows) {
    auto core = std::make_shared<AppCore>();
    core->config = std::move(config);
    core->invoke_handler = std::move(invoke_handler);
    core->runtime = std::make_unique<AsyncRuntime>(runtime_threads);
    // With no loop to post to, the task runs on the calling thread and is done when the call
    // returns. The authority stays null, so dispatch_call refuses plugin commands here.
    core->post_to_main = [](std::function<void()> task) { task(); };
    core->exit = [](int) {};
    core->in_app_windows = std::move(in_app_windows);
    return AppHandle(std::move(core));
}

ManagedStates& AppHandle::states() const {
    return core_->states;
}
AsyncRuntime& AppHandle::runtime() const {
    return *core_->runtime;
}
const AppConfig& AppHandle::config() const {
    return core_->config;
}

std::shared_ptr<Window> AppHandle::get_window(std::string_view label) const {
    auto it = core_->windows.find(label);
    return it == core_->windows.end() ? nullptr : it->second;
}

void AppHandle::run_on_main(std::function<void()> task) const {
    core_->post_to_main(std::move(task));
}

InAppWindowResult AppHandle::build_in_app_window(InAppWindowOptions options) const {
    auto core = core_;
    // The closure owns the options and shares the core, so it needs nothing from the caller's
    // frame.
    return call_on_main<std::unique_ptr<InAppWindow>>([core, options = std::move(options)] {
        if (!core->in_app_windows)
            return InAppWindowResult(std::unexpected("no window system is running"));
        return core->in_app_windows(options);
    });
}

void AppHandle::exit(int code) const {
    core_->exit(code);
}

namespace {

// Splits "plugin:<name>|<command>"; false when the key has another shape.
bool split_plugin_command(std::string_view key, std::string_view& plugin,
                          std::string_view& command) {
    constexpr std::string_view prefix = "plugin:";
    if (!key.starts_with(prefix)) return false;
    std::string_view rest = key.substr(prefix.size());
    auto bar = rest.find('|');
    // The first bar splits the key and both sides must be non-empty: "plugin:autostart|enable"
    // gives "autostart" and "enable", while "plugin:autostart|" fails. The results are views into
    // the key, which must outlive them.
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return false;
    plugin = rest.substr(0, bar);
    command = rest.substr(bar + 1);
    return true;
}

}  // namespace

void dispatch_call(const AppHandle& app, CommandCall call, bool local_page) {
    AppCore& core = app.core();
    std::string_view plugin_name, plugin_command;
    if (split_plugin_command(call.command, plugin_name, plugin_command)) {
        // The check comes before the plugin lookup, so a command that isn't granted gets the same
        // refusal whether or not its plugin exists.
        if (!core.authority ||
            !core.authority->allows(call.command, call.window_label, local_page)) {
            call.resolver->resolve(
                std::unexpected(fmt::format("{}.{} not allowed on window \"{}\"", plugin_name,
                                            plugin_command, call.window_label)));
            return;
        }
        for (auto& plugin : core.plugins) {
            if (plugin->name() != plugin_name) continue;
            if (auto outcome = plugin->handle(plugin_command, call.args)) {
                call.resolver->resolve(std::move(*outcome));
                return;
            }
        }
        call.resolver->resolve(std::unexpected(fmt::format("Command {} not found", call.command)));
        return;
    }
    // Copied first because the handler gets the call by reference and may move its contents away,
    // even when it then returns false.
    auto resolver = call.resolver;
    std::string name = call.command;
    if (!core.invoke_handler || !core.invoke_handler(app, call)) {
        resolver->resolve(std::unexpected(fmt::format("Command {} not found", name)));
    }
}

}  // namespace zemvari::platform
