#pragma once
// The application's settings for the sync daemon, computed afresh for every start.

#include "zemvari/app_context/identity.h"
#include "zemvari/platform/app.h"
#include "zemvari/syncd/config.h"
#include "zemvari/syncd_app/host_label.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zemvari::syncd_app {

struct SyncdConfig {
    std::filesystem::path data_dir;    // the app data folder joined with "syncd"; exists
    std::filesystem::path state_path;  // the app data folder joined with "state.json"
    std::string hostname;              // "zemvari-" and the cleaned machine name
    std::uint16_t port = syncd::kDaemonPort;
};

// The settings for the application's data folder; makes its syncd folder (owner-only).
// Errors: "app_data_dir: {}", "mkdir syncd: {}".
std::expected<SyncdConfig, std::string> syncd_config(
    std::string_view identifier = app_context::kIdentifier,
    const MachineNameSources& sources = system_machine_name_sources());

// The settings for the application's own identifier.
std::expected<SyncdConfig, std::string> syncd_config(const platform::AppHandle& app);

// The same under an app data folder that is already known.
std::expected<SyncdConfig, std::string> syncd_config_in(const std::filesystem::path& app_data_dir,
                                                        const MachineNameSources& sources);

// The daemon's settings: every file directly in data_dir, mDNS advertising on.
syncd::DaemonConfig daemon_config_from(const SyncdConfig& config);

}  // namespace zemvari::syncd_app
