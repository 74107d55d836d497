#pragma once
// The daemon's own settings, its fixed file names and its time source.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zemvari::syncd {

inline constexpr std::uint16_t kDaemonPort = 7642;

inline constexpr const char* kCertFileName = "cert.pem";
inline constexpr const char* kKeyFileName = "key.pem";
inline constexpr const char* kSharedSecretFileName = "shared_secret.txt";
inline constexpr const char* kChosenHostnameFileName = "chosen_hostname.txt";
inline constexpr const char* kPinFileName = "pair_pin.txt";
inline constexpr const char* kSessionsFileName = "sessions.json";

struct DaemonConfig {
    std::filesystem::path snapshot_path;
    std::string hostname;
    std::filesystem::path cert_path;
    std::filesystem::path key_path;
    std::filesystem::path shared_secret_path;
    std::filesystem::path chosen_hostname_path;
    std::filesystem::path pin_path;
    std::uint16_t port = kDaemonPort;
    bool mdns_enabled = true;
};

// The settings for a daemon whose files live directly in data_dir and which serves
// snapshot_path; mDNS advertising is on.
DaemonConfig derive_daemon_config(const std::filesystem::path& data_dir,
                                  const std::filesystem::path& snapshot_path, std::string hostname,
                                  std::uint16_t port);

// An independent copy, field by field.
DaemonConfig clone_daemon_config(const DaemonConfig& config);

// Whole Unix seconds, or nothing when the clock reads before 1970-01-01 00:00:00 UTC.
using UnixClock = std::function<std::optional<std::uint64_t>()>;

// The system's wall clock as a UnixClock.
std::optional<std::uint64_t> system_unix_now();

}  // namespace zemvari::syncd
