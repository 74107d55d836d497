/*
 * Walks one fixed table of file names and vault keys in three ways: vault to folder, folder to
 * vault, and removal from the vault. The functions taking the application look up the vault, and
 * the syncd folder where files are copied, then hand over to those working on a plain store and
 * path. Copying goes file by file and skips what it cannot get, while removal reports an error.
 */
#include "zemvari/syncd_app/identity_mirror.h"

#include "zemvari/core/vault_state.h"
#include "zemvari/syncd/config.h"
#include "zemvari/syncd/config_files.h"
#include "zemvari/syncd_app/syncd_config.h"

namespace zemvari::syncd_app {

namespace {

// Only the certificate is public; the key and the shared secret grant access.
syncd::FileVisibility visibility_of(std::string_view file_name) {
    return file_name == syncd::kCertFileName ? syncd::FileVisibility::Readable
                                             : syncd::FileVisibility::OwnerOnly;
}

// Runs fn with the vault and the syncd folder; does nothing when either cannot be had.
void with_store_and_folder(const platform::AppHandle& app,
                           void (*fn)(const core::SecretStore&, const std::filesystem::path&)) {
    // The vault is looked up first because syncd_config makes the syncd folder: without a vault,
    // no folder is made.
    auto vault = app.states().try_get<core::VaultState>();
    if (!vault) return;
    auto config = syncd_config(app);
    if (!config) return;
    fn(vault->store(), config->data_dir);
}

}  // namespace

void restore_identity_files(const core::SecretStore& store, const std::filesystem::path& data_dir) {
    for (const auto& [file_name, vault_key] : kSyncdIdentityFiles) {
        const auto path = data_dir / file_name;
        // A file on disk wins over its vault copy, which may be older.
        if (syncd::file_present(path)) continue;
        auto copy = store.read(vault_key);
        if (!copy || !*copy) continue;
        (void)syncd::write_file_atomically(path, **copy, visibility_of(file_name));
    }
}

void backup_identity_files(const core::SecretStore& store, const std::filesystem::path& data_dir) {
    for (const auto& [file_name, vault_key] : kSyncdIdentityFiles) {
        auto text = syncd::read_text_file(data_dir / file_name);
        // A file that cannot be read leaves the earlier vault copy as it is.
        if (!text) continue;
        (void)store.write(vault_key, *text);
    }
}

std::expected<void, std::string> delete_identity_copies(const core::SecretStore& store) {
    std::expected<void, std::string> outcome;
    for (const auto& identity : kSyncdIdentityFiles) {
        auto removed = store.remove(identity.vault_key);
        // Once outcome holds an error this test fails, so later errors are dropped while the loop
        // still tries the remaining keys.
        if (!removed && outcome) outcome = std::unexpected(std::move(removed.error()));
    }
    return outcome;
}

void restore_syncd_identity(const platform::AppHandle& app) {
    with_store_and_folder(app, restore_identity_files);
}

void backup_syncd_identity(const platform::AppHandle& app) {
    with_store_and_folder(app, backup_identity_files);
}

std::expected<void, std::string> delete_syncd_identity(const platform::AppHandle& app) {
    auto vault = app.states().try_get<core::VaultState>();
    if (!vault) return {};
    return delete_identity_copies(vault->store());
}

}  // namespace zemvari::syncd_app
