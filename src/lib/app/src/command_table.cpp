#include <array>

#include "zemvari/core/dispatch.h"
#include "zemvari/core/vault_commands.h"
#include "zemvari/core/vault_state.h"

namespace zemvari::core {
namespace {

using platform::AppHandle;
using platform::json_null;
using platform::json_string;
using platform::json_value;

// Turns a body's result into the command's outcome.
CommandOutcome null_or_error(const std::expected<void, std::string>& result) {
    if (!result) return std::unexpected(result.error());
    return json_null();
}

CommandOutcome vault_write_command(const AppHandle& app, const CommandArgs& args) {
    auto state = take_state<VaultState>(app, args.command());
    if (!state) return std::unexpected(state.error());
    auto key = args.text("key");
    if (!key) return std::unexpected(key.error());
    auto value = args.text("value");
    if (!value) return std::unexpected(value.error());
    return null_or_error(vault_write(**state, *key, *value));
}

CommandOutcome vault_read_command(const AppHandle& app, const CommandArgs& args) {
    auto state = take_state<VaultState>(app, args.command());
    if (!state) return std::unexpected(state.error());
    auto key = args.text("key");
    if (!key) return std::unexpected(key.error());
    auto value = vault_read(**state, *key);
    if (!value) return std::unexpected(value.error());
    return *value ? json_string(**value) : json_null();
}

CommandOutcome vault_delete_command(const AppHandle& app, const CommandArgs& args) {
    auto state = take_state<VaultState>(app, args.command());
    if (!state) return std::unexpected(state.error());
    auto key = args.text("key");
    if (!key) return std::unexpected(key.error());
    return null_or_error(vault_delete(**state, *key));
}

CommandOutcome vault_list_command(const AppHandle& app, const CommandArgs& args) {
    auto state = take_state<VaultState>(app, args.command());
    if (!state) return std::unexpected(state.error());
    auto keys = vault_list(**state);
    if (!keys) return std::unexpected(keys.error());
    return json_value(nlohmann::ordered_json(*keys));
}

CommandOutcome device_id_command(const AppHandle& app, const CommandArgs& args) {
    auto state = take_state<VaultState>(app, args.command());
    if (!state) return std::unexpected(state.error());
    auto id = zemvari_device_id(**state);
    if (!id) return std::unexpected(id.error());
    return json_string(*id);
}

CommandOutcome greet_command(const AppHandle&, const CommandArgs& args) {
    auto name = args.text("name");
    if (!name) return std::unexpected(name.error());
    return json_string(greet(*name));
}

const std::array kCommands{
    CommandSpec{"greet", greet_command, {}},
    CommandSpec{"vault_write", vault_write_command, {}},
    CommandSpec{"vault_read", vault_read_command, {}},
    CommandSpec{"vault_delete", vault_delete_command, {}},
    CommandSpec{"vault_list", vault_list_command, {}},
    CommandSpec{"zemvari_device_id", device_id_command, {}},
};

}  // namespace

std::span<const CommandSpec> command_table() {
    return kCommands;
}

}  // namespace zemvari::core
