#pragma once
// The daemon's host label: "zemvari-" and the machine name, cleaned.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zemvari::syncd_app {

// Where the machine name can come from; tests substitute each of them.
struct MachineNameSources {
    // The variable's value when it is set and valid UTF-8.
    std::function<std::optional<std::string>(const char* name)> environment;
    // The standard output of the hostname program, or nothing when it cannot be run.
    std::function<std::optional<std::string>()> hostname_program;
    // Milliseconds since the Unix epoch (0 before it).
    std::function<std::uint64_t()> epoch_millis;
};

// The process environment, the hostname program found on PATH and the system clock.
MachineNameSources system_machine_name_sources();

// COMPUTERNAME, else HOSTNAME (both taken as they are, even empty), else the trimmed output of
// the hostname program, with "host-{millis % 10000:04}" when that is empty or cannot be run.
std::string machine_name(const MachineNameSources& sources);

// Removes every ".local" (case-sensitive) and turns each space into "-".
std::string clean_machine_name(std::string_view name);

// "zemvari-" followed by the cleaned machine name.
std::string host_label(const MachineNameSources& sources);

}  // namespace zemvari::syncd_app
