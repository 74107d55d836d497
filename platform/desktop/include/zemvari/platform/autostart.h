#pragma once
// Start at login: an XDG autostart entry for this program while the user has it enabled. Its
// commands are "plugin:autostart|is_enabled", "|enable" and "|disable". An entry that the
// desktop's own settings marked Hidden=true or X-GNOME-Autostart-enabled=false, or whose TryExec
// program is gone, counts as disabled; enabling writes the whole entry anew.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "zemvari/platform/app.h"

namespace zemvari::platform {

struct AutostartOptions {
    std::vector<std::string> extra_args;  // launch arguments added to the entry (none by default)
    // Where the package puts this program (empty: not known). When the running program is that
    // file, the entry names this path.
    std::filesystem::path installed_program;
};

std::unique_ptr<Plugin> autostart_plugin(AutostartOptions options);

// The program an entry starts, from `self_link`, what /proc/self/exe reads: the installed path
// when the running program is the installed one, else the running program's own path. A file
// replaced while it runs (an upgrade, a rebuild) reads with the suffix " (deleted)"; its
// replacement lives at the path without it.
std::filesystem::path autostart_program(std::string_view self_link,
                                        const std::filesystem::path& installed_program);

// The Exec value of a desktop entry that runs these arguments: each argument quoted and
// escaped as the Desktop Entry Specification asks, "%" doubled, then escaped as a string value.
std::string desktop_exec_value(const std::vector<std::string>& arguments);

// The autostart entry's path for this application identifier.
std::expected<std::filesystem::path, std::string> autostart_entry_path(std::string_view identifier);

}  // namespace zemvari::platform
