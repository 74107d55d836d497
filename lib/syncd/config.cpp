/*
 * Builds and copies the daemon's configuration and supplies the current Unix time in seconds.
 */
#include "zemvari/syncd/config.h"

#include <chrono>

namespace zemvari::syncd {

DaemonConfig derive_daemon_config(const std::filesystem::path& data_dir,
                                  const std::filesystem::path& snapshot_path, std::string hostname,
                                  std::uint16_t port) {
    // The files named by constants all sit directly in data_dir, while the snapshot path is taken
    // as given. mDNS starts out enabled.
    return DaemonConfig{
        .snapshot_path = snapshot_path,
        .hostname = std::move(hostname),
        .cert_path = data_dir / kCertFileName,
        .key_path = data_dir / kKeyFileName,
        .shared_secret_path = data_dir / kSharedSecretFileName,
        .chosen_hostname_path = data_dir / kChosenHostnameFileName,
        .pin_path = data_dir / kPinFileName,
        .port = port,
        .mdns_enabled = true,
    };
}

// Copies field by field: a field added to DaemonConfig must be added here too, or the copy
// silently gets its default.
DaemonConfig clone_daemon_config(const DaemonConfig& config) {
    return DaemonConfig{
        .snapshot_path = config.snapshot_path,
        .hostname = config.hostname,
        .cert_path = config.cert_path,
        .key_path = config.key_path,
        .shared_secret_path = config.shared_secret_path,
        .chosen_hostname_path = config.chosen_hostname_path,
        .pin_path = config.pin_path,
        .port = config.port,
        .mdns_enabled = config.mdns_enabled,
    };
}

std::optional<std::uint64_t> system_unix_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives no value. The test comes before the cast, which would turn -1
    // second into a huge unsigned number, and before rounding, which would turn -0.5 seconds into
    // 0.
    if (since_epoch.count() < 0) return std::nullopt;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

}  // namespace zemvari::syncd
