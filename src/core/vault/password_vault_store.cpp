#include "zemvari/core/password_vault_store.h"

#include <fmt/format.h>

#include "zemvari/platform/credential_locker.h"

namespace zemvari::core {

namespace {

using platform::Credential;
using platform::CredentialLocker;
using platform::LockerError;

std::unexpected<std::string> failed(std::string_view step, const LockerError& error) {
    return std::unexpected(fmt::format("{}: {}", step, platform::describe(error)));
}

}  // namespace

std::expected<void, std::string> PasswordVaultStore::write(std::string_view key,
                                                           std::string_view value) const {
    auto locker = CredentialLocker::open();
    if (!locker) return failed("PasswordVault::new", locker.error());
    // Adding replaces a stored entry of the same key in one step, so nothing is removed first:
    // a failed add leaves the old value in place.
    auto credential = Credential::create(kVaultResource, key, value);
    if (!credential) return failed("CreatePasswordCredential", credential.error());
    if (auto added = locker->add(*credential); !added) {
        return failed("PasswordVault.Add", added.error());
    }
    return {};
}

std::expected<std::optional<std::string>, std::string> PasswordVaultStore::read(
    std::string_view key) const {
    auto locker = CredentialLocker::open();
    if (!locker) return failed("PasswordVault::new", locker.error());
    auto credential = locker->retrieve(kVaultResource, key);
    if (!credential) return std::nullopt;
    if (auto fetched = credential->retrieve_password(); !fetched) {
        return failed("RetrievePassword", fetched.error());
    }
    auto password = credential->password();
    if (!password) return failed("Password", password.error());
    return std::move(*password);
}

std::expected<void, std::string> PasswordVaultStore::remove(std::string_view key) const {
    auto locker = CredentialLocker::open();
    if (!locker) return failed("PasswordVault::new", locker.error());
    auto credential = locker->retrieve(kVaultResource, key);
    if (!credential) return {};
    if (auto removed = locker->remove(*credential); !removed) {
        return failed("PasswordVault.Remove", removed.error());
    }
    return {};
}

std::expected<std::vector<std::string>, std::string> PasswordVaultStore::list() const {
    auto locker = CredentialLocker::open();
    if (!locker) return failed("PasswordVault::new", locker.error());
    auto credentials = locker->retrieve_all();
    if (!credentials) return failed("PasswordVault.RetrieveAll", credentials.error());
    std::vector<std::string> keys;
    for (const Credential& credential : *credentials) {
        auto resource = credential.resource();
        if (!resource) return failed("Resource", resource.error());
        if (*resource != kVaultResource) continue;
        auto user_name = credential.user_name();
        if (!user_name) return failed("UserName", user_name.error());
        keys.push_back(std::move(*user_name));
    }
    return keys;
}

}  // namespace zemvari::core
