/*
 * Sets up logging as a plugin: it finds the application's log folder, installs the log with its
 * limits and then routes GLib's messages into it. The first failing step returns its error text,
 * and the steps after it do not run.
 */
#include "log_plugin.h"

#include <optional>

#include "zemvari/platform/glib_log_bridge.h"
#include "zemvari/platform/known_folders.h"
#include "zemvari/platform/log_plugin.h"

namespace zemvari::core {
namespace {

class LogPlugin final : public platform::Plugin {
  public:
    std::string_view name() const override { return "log"; }

    std::expected<platform::PluginStart, std::string> initialize(
        const platform::AppHandle& app) override {
        auto folder = platform::app_log_dir(app.config().identifier);
        if (!folder) return std::unexpected(folder.error());
        platform::LogSettings settings;
        settings.folder = *folder;
        settings.base_name = "zemvari";
        settings.max_file_size = 1'048'576;
        settings.rotated_files_kept = 5;
        settings.max_level = platform::LogLevel::Debug;
        auto guard = platform::install_log_plugin(settings);
        if (!guard) return std::unexpected(guard.error());
        guard_.emplace(std::move(*guard));
        // Comes after the log is installed, so that GLib's messages have somewhere to go.
        platform::route_glib_log_to_log();
        return platform::PluginStart::Continue;
    }

  private:
    // Empty until the log is installed; afterwards the plugin owns the guard, which is destroyed
    // along with it.
    std::optional<platform::LogGuard> guard_;
};

}  // namespace

std::unique_ptr<platform::Plugin> log_plugin() {
    return std::make_unique<LogPlugin>();
}

}  // namespace zemvari::core
