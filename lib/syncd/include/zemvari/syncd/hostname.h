#pragma once
// The daemon's host name on the network: the free instance name it picks among the daemons of
// its service type, and chosen_hostname.txt, which offers the same name again at the next start.

#include "zemvari/syncd/config.h"
#include "zemvari/syncd/daemon_error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zemvari::syncd {

inline constexpr std::string_view kServiceType = "_lanternix._tcp.local.";
inline constexpr std::uint32_t kMaxHostnameIndex = 100;

// Names taken by other instances, in ASCII lower case.
using SeenHostnames = std::set<std::string>;

// A found instance's name: the full name without "." and the service type at its end (when it
// ends so); empty when nothing is left.
std::string instance_name_from_full_name(std::string_view full_name);

// The kept names, ASCII lower-cased, duplicates merged.
SeenHostnames collect_seen_hostnames(const std::vector<std::string>& names);

// The base name for index 0 and 1, otherwise base-{index}.
std::string candidate_hostname(std::string_view base, std::uint32_t index);

// The first candidate from start on that is not taken, up to index 100.
DaemonResult<std::string> pick_free_hostname(std::string_view base, std::uint32_t start,
                                             const SeenHostnames& seen);

// Where the choice starts: the remembered name itself when it is free, else an index.
struct HostnameStart {
    std::optional<std::string> reuse;
    std::uint32_t index = 1;
};
HostnameStart hostname_start(std::string_view base, const std::optional<std::string>& remembered,
                             const SeenHostnames& seen);

// The remembered name, trimmed; nothing for a missing or blank file. Other failures: I/O kind.
DaemonResult<std::optional<std::string>> read_chosen_hostname(const std::filesystem::path& path);

DaemonResult<void> write_chosen_hostname(const DaemonConfig& config, std::string_view name);

// The remembered name, else the configured one; a read failure warns and gives the configured.
std::string persisted_or_configured_hostname(const DaemonConfig& config);

}  // namespace zemvari::syncd
