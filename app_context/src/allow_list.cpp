/*
 * Turns fixed tables of command names into two maps: the allow-list, keyed by plugin and command,
 * and the permission manifests, keyed by namespace. Both are built from the same command arrays,
 * so a name added to an array is granted to the window "main" and also gains its allow and deny
 * permissions. The maps are otherwise independent: kGranted decides what is granted, while
 * permission_manifests has its own list of namespaces and default sets. Both functions build a new
 * map on each call and share no mutable state.
 */
#include <algorithm>
#include <array>
#include <string_view>

#include "zemvari/app_context/app_context.h"

namespace zemvari::app_context {
namespace {

// One row of kGranted. Both members are views, which is sound here because they refer to string
// literals and to constexpr arrays that live as long as the program.
struct PluginCommands {
    std::string_view plugin;
    std::span<const std::string_view> commands;
};

constexpr std::array<std::string_view, 8> kApp{
    "bundle_type",       "identifier",      "name",
    "register_listener", "remove_listener", "supports_multiple_windows",
    "framework_version", "version"};
constexpr std::array<std::string_view, 3> kAutostart{"disable", "enable", "is_enabled"};
constexpr std::array<std::string_view, 4> kEvent{"emit", "emit_to", "listen", "unlisten"};
constexpr std::array<std::string_view, 5> kImage{"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::array<std::string_view, 22> kMenu{"append",
                                                 "create_default",
                                                 "get",
                                                 "insert",
                                                 "is_checked",
                                                 "is_enabled",
                                                 "items",
                                                 "new",
                                                 "popup",
                                                 "prepend",
                                                 "remove",
                                                 "remove_at",
                                                 "set_accelerator",
                                                 "set_as_app_menu",
                                                 "set_as_help_menu_for_nsapp",
                                                 "set_as_window_menu",
                                                 "set_as_windows_menu_for_nsapp",
                                                 "set_checked",
                                                 "set_enabled",
                                                 "set_icon",
                                                 "set_text",
                                                 "text"};
constexpr std::array<std::string_view, 8> kPath{
    "basename", "dirname",   "extname", "is_absolute",
    "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::array<std::string_view, 1> kResources{"close"};
constexpr std::array<std::string_view, 12> kTray{"get_by_id",
                                                 "new",
                                                 "remove_by_id",
                                                 "set_icon",
                                                 "set_icon_as_template",
                                                 "set_icon_with_as_template",
                                                 "set_menu",
                                                 "set_show_menu_on_left_click",
                                                 "set_temp_dir_path",
                                                 "set_title",
                                                 "set_tooltip",
                                                 "set_visible"};
constexpr std::array<std::string_view, 5> kWebview{"create_webview_window", "get_all_webviews",
                                                   "internal_toggle_devtools", "webview_position",
                                                   "webview_size"};
constexpr std::array<std::string_view, 28> kWindow{
    "activity_name",      "available_monitors", "current_monitor", "cursor_position",
    "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
    "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
    "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
    "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
    "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
    "scale_factor",       "scene_identifier",   "theme",           "title"};

// A plugin's commands reach the allow-list through a row here and in no other way. The manifests
// do not read this table, so a new plugin needs a row here for its grants and a describe call
// below for its permissions. The names are bare here ("app"), whereas the manifests call most of
// them "core:app" and the like.
constexpr std::array<PluginCommands, 10> kGranted{{
    {"app", kApp},
    {"autostart", kAutostart},
    {"event", kEvent},
    {"image", kImage},
    {"menu", kMenu},
    {"path", kPath},
    {"resources", kResources},
    {"tray", kTray},
    {"webview", kWebview},
    {"window", kWindow},
}};

}  // namespace

std::map<std::string, std::vector<platform::CommandGrant>> resolved_allow_list() {
    // Every grant: pages of the application itself, in the window "main".
    std::map<std::string, std::vector<platform::CommandGrant>> allowed;
    for (const auto& [plugin, commands] : kGranted) {
        for (std::string_view command : commands) {
            // The key joins plugin and command: "window" and "title" give "plugin:window|title".
            // Lookups use this whole text, so the prefix and the bar are part of the contract.
            std::string key = "plugin:" + std::string(plugin) + "|" + std::string(command);
            // The first use of a key creates an empty list and this adds its one grant: local
            // pages, window "main". A command listed twice under one plugin would not add a key
            // but a second grant to the same key.
            allowed[key].push_back(platform::CommandGrant{true, "main"});
        }
    }
    return allowed;
}

std::map<std::string, platform::PermissionManifest> permission_manifests() {
    std::map<std::string, platform::PermissionManifest> manifests;
    // Adds one manifest to the map captured by reference. An empty defaults list means that every
    // command passed in is allowed by default, so this helper cannot express a namespace with no
    // defaults.
    auto describe = [&](std::string name, std::span<const std::string_view> commands,
                        std::vector<std::string> defaults) {
        platform::PermissionManifest manifest;
        for (std::string_view command : commands) {
            std::string id(command);
            // Permission names use hyphens where commands use underscores: "is_enabled" gives
            // "allow-is-enabled" and "deny-is-enabled", and both still hold the command's own
            // spelling, "is_enabled".
            std::replace(id.begin(), id.end(), '_', '-');
            manifest.permissions["allow-" + id] = {std::string(command)};
            manifest.permissions["deny-" + id] = {std::string(command)};
        }
        if (defaults.empty()) {
            for (std::string_view command : commands) {
                std::string id(command);
                std::replace(id.begin(), id.end(), '_', '-');
                defaults.push_back("allow-" + id);
            }
        }
        manifest.default_permissions = std::move(defaults);
        // emplace keeps an entry that already exists, so a second describe call with the same name
        // would change nothing.
        manifests.emplace(std::move(name), std::move(manifest));
    };
    // The same three permissions that an empty list would produce, but with enable before disable;
    // the generated order would follow kAutostart and put disable first.
    describe("autostart", kAutostart, {"allow-enable", "allow-disable", "allow-is-enabled"});
    describe("core:app", kApp, {});
    describe("core:event", kEvent, {});
    describe("core:image", kImage, {});
    describe("core:menu", kMenu, {});
    describe("core:path", kPath, {});
    describe("core:resources", kResources, {});
    describe("core:tray", kTray, {});
    describe("core:window", kWindow, {});
    {
        // create_webview_window comes from its own permission, not the default set.
        std::vector<std::string> defaults;
        // Four of the five webview commands end up in the defaults. The skipped one still gets its
        // allow and deny permissions, because describe receives the whole of kWebview, and it is
        // still granted through kGranted.
        for (std::string_view command : kWebview) {
            if (command == "create_webview_window") continue;
            std::string id(command);
            std::replace(id.begin(), id.end(), '_', '-');
            defaults.push_back("allow-" + id);
        }
        // The list must not be empty here, or describe would fill it with all the commands,
        // including the one just left out.
        describe("core:webview", kWebview, std::move(defaults));
    }
    // The "core" manifest has no commands of its own: it gathers the default sets of the nine
    // "core:" namespaces described above. A new "core:" namespace has to be added to this list as
    // well to become part of it. Autostart and log stay outside.
    platform::PermissionManifest core;
    core.default_permissions = {
        "core:path:default",      "core:event:default", "core:window:default",
        "core:webview:default",   "core:app:default",   "core:image:default",
        "core:resources:default", "core:menu:default",  "core:tray:default"};
    manifests.emplace("core", std::move(core));
    // Log has no command array and no row in kGranted, so its manifest is filled in directly and
    // describes a command that the allow-list does not grant.
    platform::PermissionManifest log;
    log.default_permissions = {"allow-log"};
    log.permissions["allow-log"] = {"log"};
    log.permissions["deny-log"] = {"log"};
    manifests.emplace("log", std::move(log));
    return manifests;
}

}  // namespace zemvari::app_context
