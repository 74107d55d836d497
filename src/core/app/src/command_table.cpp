/*
 * Declares which commands the page can call by pairing each name with its argument keys and the
 * function that serves it. command() turns each such function into a CommandSpec, and
 * command_table() hands the finished array to the dispatcher as a span. The lookup takes the first
 * entry whose name is equal, so names must stay unique: a second entry with the same name would
 * never run.
 */
#include <array>

#include "zemvari/core/command.h"
#include "zemvari/core/external_links.h"
#include "zemvari/core/log_event.h"
#include "zemvari/core/log_folder.h"
#include "zemvari/core/overview_command.h"
#include "zemvari/core/vault_commands.h"
#include "zemvari/core/vault_state.h"
#include "zemvari/signin/api_console.h"
#include "zemvari/signin/signin_chatgpt.h"
#include "zemvari/signin/signin_claude_ai.h"
#include "zemvari/syncd_app/pair_link.h"
#include "zemvari/syncd_app/sync_commands.h"
#include "zemvari/syncd_app/syncd_status.h"

namespace zemvari::core {
namespace {

// Returned as JsonText rather than std::string, because a string result, such as the one from
// greet, reaches the page as a quoted JSON string.
std::expected<platform::JsonText, std::string> overview(const platform::AppHandle& app) {
    auto snapshot = zemvari_overview(app.config().identifier);
    if (!snapshot) return std::unexpected(snapshot.error());
    return platform::JsonText{std::move(*snapshot)};
}

// Only texts sent by the page have a key here, in the order of the function's text parameters; the
// application handle and managed states get none.
const std::array kCommands{
    command("greet", arg_names("name"), greet),
    command("vault_write", arg_names("key", "value"), vault_write),
    command("vault_read", arg_names("key"), vault_read),
    command("vault_delete", arg_names("key"), vault_delete),
    command("vault_list", no_args, vault_list),
    command("zemvari_device_id", no_args, zemvari_device_id),
    command("open_external_url", arg_names("url"), open_external_url),
    command("log_event", arg_names("level", "category", "message"), log_event),
    command("open_log_dir", no_args, open_log_dir),
    command("log_dir_path", no_args, log_dir_path),
    command("zemvari_overview", no_args, overview),
    command("signin_chatgpt", no_args, signin::signin_chatgpt),
    command("signin_claude_ai", no_args, signin::signin_claude_ai),
    command("open_api_console", arg_names("slug"), signin::open_api_console),
    command("syncd_start_if_needed", no_args, syncd_app::syncd_start_if_needed),
    command("syncd_status", no_args, syncd_app::syncd_status),
    command("syncd_refresh_pin", no_args, syncd_app::syncd_refresh_pin),
    command("syncd_pair_qr_svg", no_args, syncd_app::syncd_pair_qr_svg),
    command("syncd_regenerate", no_args, syncd_app::syncd_regenerate),
};

}  // namespace

// The span owns nothing; it stays valid because kCommands has static storage.
std::span<const CommandSpec> command_table() {
    return kCommands;
}

}  // namespace zemvari::core
