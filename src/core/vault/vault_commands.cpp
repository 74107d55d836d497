#include "zemvari/core/vault_commands.h"

#include "zemvari/core/device_id.h"

namespace zemvari::core {

namespace {

constexpr std::string_view kOpenAiAdminKey = "openai_admin_api_key";
constexpr std::string_view kOpenAiLegacyKey = "openai_api_key";

}  // namespace

std::expected<void, std::string> vault_write(const VaultState& state, std::string_view key,
                                             std::string_view value) {
    return state.store().write(key, value);
}

std::expected<std::optional<std::string>, std::string> vault_read(const VaultState& state,
                                                                  std::string_view key) {
    auto value = state.store().read(key);
    if (value && !*value && key == kOpenAiAdminKey) return state.store().read(kOpenAiLegacyKey);
    return value;
}

std::expected<void, std::string> vault_delete(const VaultState& state, std::string_view key) {
    return state.store().remove(key);
}

std::expected<std::vector<std::string>, std::string> vault_list(const VaultState& state) {
    return state.store().list();
}

std::expected<std::string, std::string> zemvari_device_id(const VaultState& state) {
    return ensure_device_id(state.store());
}

}  // namespace zemvari::core
