#pragma once
// The bodies of the page's vault commands; the command dispatcher calls them.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zemvari/core/vault_state.h"

namespace zemvari::core {

std::expected<void, std::string> vault_write(const VaultState& state, std::string_view key,
                                             std::string_view value);

// Reading "openai_admin_api_key" with no entry gives the outcome of reading its older name,
// "openai_api_key", whatever that is.
std::expected<std::optional<std::string>, std::string> vault_read(const VaultState& state,
                                                                  std::string_view key);

std::expected<void, std::string> vault_delete(const VaultState& state, std::string_view key);

std::expected<std::vector<std::string>, std::string> vault_list(const VaultState& state);

std::expected<std::string, std::string> zemvari_device_id(const VaultState& state);

}  // namespace zemvari::core
