#include "zemvari/syncd_app/syncd_config.h"

#include "zemvari/platform/known_folders.h"
#include "zemvari/syncd/config_files.h"

#include <fmt/core.h>

#include <system_error>

namespace zemvari::syncd_app {

namespace fs = std::filesystem;

std::expected<SyncdConfig, std::string> syncd_config(std::string_view identifier,
                                                     const MachineNameSources& sources) {
    auto app_data_dir = platform::app_data_dir(identifier);
    if (!app_data_dir)
        return std::unexpected(fmt::format("app_data_dir: {}", app_data_dir.error()));
    return syncd_config_in(*app_data_dir, sources);
}

std::expected<SyncdConfig, std::string> syncd_config(const platform::AppHandle& app) {
    return syncd_config(app.config().identifier);
}

std::expected<SyncdConfig, std::string> syncd_config_in(const fs::path& app_data_dir,
                                                        const MachineNameSources& sources) {
    fs::path data_dir = app_data_dir / "syncd";
    if (auto created = syncd::create_private_folders(data_dir); !created) {
        return std::unexpected(fmt::format("mkdir syncd: {}", created.error()));
    }
    // The folder holds the daemon's secrets: keep it owner-only even when it existed before.
    std::error_code ignored;
    fs::permissions(data_dir, fs::perms::owner_all, fs::perm_options::replace, ignored);
    return SyncdConfig{
        .data_dir = std::move(data_dir),
        .state_path = app_data_dir / "state.json",
        .hostname = host_label(sources),
        .port = syncd::kDaemonPort,
    };
}

syncd::DaemonConfig daemon_config_from(const SyncdConfig& config) {
    return syncd::derive_daemon_config(config.data_dir, config.state_path, config.hostname,
                                       config.port);
}

}  // namespace zemvari::syncd_app
