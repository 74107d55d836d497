#include <array>

#include "zemvari/core/dispatch.h"
#include "zemvari/core/external_links.h"
#include "zemvari/core/log_event.h"
#include "zemvari/core/log_folder.h"
#include "zemvari/core/overview_command.h"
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

CommandOutcome overview_command(const AppHandle& app, const CommandArgs&) {
    auto snapshot = zemvari_overview(app.config().identifier);
    if (!snapshot) return std::unexpected(snapshot.error());
    return platform::JsonText{std::move(*snapshot)};
}

CommandOutcome open_external_url_command(const AppHandle&, const CommandArgs& args) {
    auto url = args.text("url");
    if (!url) return std::unexpected(url.error());
    return null_or_error(open_external_url(*url));
}

CommandOutcome log_event_command(const AppHandle&, const CommandArgs& args) {
    auto level = args.text("level");
    if (!level) return std::unexpected(level.error());
    auto category = args.text("category");
    if (!category) return std::unexpected(category.error());
    auto message = args.text("message");
    if (!message) return std::unexpected(message.error());
    log_event(*level, *category, *message);
    return json_null();
}

CommandOutcome open_log_dir_command(const AppHandle&, const CommandArgs&) {
    return null_or_error(open_log_dir());
}

CommandOutcome log_dir_path_command(const AppHandle&, const CommandArgs&) {
    auto path = log_dir_path();
    if (!path) return std::unexpected(path.error());
    return json_string(*path);
}

const std::array kCommands{
    CommandSpec{"greet", greet_command, {}},
    CommandSpec{"vault_write", vault_write_command, {}},
    CommandSpec{"vault_read", vault_read_command, {}},
    CommandSpec{"vault_delete", vault_delete_command, {}},
    CommandSpec{"vault_list", vault_list_command, {}},
    CommandSpec{"zemvari_device_id", device_id_command, {}},
    CommandSpec{"open_external_url", open_external_url_command, {}},
    CommandSpec{"log_event", log_event_command, {}},
    CommandSpec{"open_log_dir", open_log_dir_command, {}},
    CommandSpec{"log_dir_path", log_dir_path_command, {}},
    CommandSpec{"zemvari_overview", overview_command, {}},
};

}  // namespace

std::span<const CommandSpec> command_table() {
    return kCommands;
}

}  // namespace zemvari::core
