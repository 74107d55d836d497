#pragma once
// Start at login: an XDG autostart entry for this program while the user has it enabled. Its
// commands are "plugin:autostart|is_enabled", "|enable" and "|disable".

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "zemvari/platform/app.h"

namespace zemvari::platform {

struct AutostartOptions {
    std::vector<std::string> extra_args;  // launch arguments added to the entry (none by default)
};

std::unique_ptr<Plugin> autostart_plugin(AutostartOptions options);

// The autostart entry's path for this application identifier.
std::expected<std::filesystem::path, std::string> autostart_entry_path(std::string_view identifier);

}  // namespace zemvari::platform
