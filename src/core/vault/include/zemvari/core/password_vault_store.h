#pragma once
// The vault over the system's credential locker: one locker entry per key, all under the
// application's resource.

#include <string_view>

#include "zemvari/app_context/identity.h"
#include "zemvari/core/secret_store.h"

namespace zemvari::core {

// The locker resource of every vault entry: the application identifier.
inline constexpr std::string_view kVaultResource = app_context::kIdentifier;

// Holds nothing: every operation opens its own locker object and releases it before returning.
// Errors name the failed locker step and wrap the locker's error ("PasswordVault.Add: {}").
class PasswordVaultStore final : public SecretStore {
  public:
    std::expected<void, std::string> write(std::string_view key,
                                           std::string_view value) const override;
    // A failure to retrieve the entry, whatever its cause, counts as no entry.
    std::expected<std::optional<std::string>, std::string> read(
        std::string_view key) const override;
    std::expected<void, std::string> remove(std::string_view key) const override;
    // Only entries whose resource is exactly kVaultResource; passwords are never fetched.
    std::expected<std::vector<std::string>, std::string> list() const override;
};

}  // namespace zemvari::core
