#pragma once
// The daemon's identity files (certificate, key, shared secret) mirrored in the credential
// vault, so that a lost file comes back with the same content. Only a failed delete is
// reported: a regenerate must not go on while the old identity could still come back.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "zemvari/core/secret_store.h"
#include "zemvari/platform/app.h"

namespace zemvari::syncd_app {

// The identity files, in the order every operation walks them, with their vault keys.
struct IdentityFile {
    std::string_view file_name;
    std::string_view vault_key;
};
inline constexpr IdentityFile kSyncdIdentityFiles[] = {
    {"cert.pem", "syncd-cert-pem"},
    {"key.pem", "syncd-key-pem"},
    {"shared_secret.txt", "syncd-shared-secret"},
};

// Writes each missing file from its vault copy (owner-only for the key and the secret).
void restore_syncd_identity(const platform::AppHandle& app);
// Copies each readable UTF-8 file into its vault key.
void backup_syncd_identity(const platform::AppHandle& app);
// Deletes the three vault copies; every delete is tried, and the first failure's text is given.
// Without a vault there is nothing to delete.
std::expected<void, std::string> delete_syncd_identity(const platform::AppHandle& app);

// The same over a known store and syncd folder.
void restore_identity_files(const core::SecretStore& store, const std::filesystem::path& data_dir);
void backup_identity_files(const core::SecretStore& store, const std::filesystem::path& data_dir);
std::expected<void, std::string> delete_identity_copies(const core::SecretStore& store);

}  // namespace zemvari::syncd_app
