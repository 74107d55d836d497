#pragma once
// The fixed record the desktop framework needs before it opens anything: configuration, the
// window, the security policy, the page assets and the command allow-list.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zemvari::platform {

struct WindowConfig {
    std::string label = "main";
    std::string page = "index.html";  // a path inside the asset table
    std::string title;
    int width = 800;
    int height = 600;
    std::optional<int> min_width;
    std::optional<int> min_height;
    bool visible = true;
    bool resizable = true;
};

struct SecurityConfig {
    std::string content_security_policy;
    bool asset_protocol_enabled = false;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string dev_url;
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
    std::vector<WindowConfig> windows;
    SecurityConfig security;
};

struct PackageInfo {
    std::string name;
    struct SemVer {
        std::uint64_t major = 0, minor = 0, patch = 0;
    } version;
    std::string authors;
    std::string description;
    std::string crate_name;
};

// 8-bit RGBA pixels in rows from the top, referenced in place.
struct Image {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> rgba;
};

// One asset's plain (decompressed) bytes.
struct Asset {
    std::string bytes;
};

// The compiled-in page assets, looked up by key ("/index.html").
class AssetSource {
  public:
    virtual ~AssetSource() = default;
    virtual std::optional<Asset> get(std::string_view key) const = 0;
    // Script hashes to add to the policy's script-src when serving the page `page_key`.
    virtual std::vector<std::string> csp_hashes(std::string_view page_key) const = 0;
};

// One grant of a framework command: who may call it.
struct CommandGrant {
    bool local_only = true;      // pages of the application itself, never remote
    std::string window_pattern;  // glob over the window label
};

// A plugin's permission manifest: its default set and the commands each permission covers.
struct PermissionManifest {
    std::vector<std::string> default_permissions;
    std::map<std::string, std::vector<std::string>> permissions;  // "allow-x"/"deny-x" -> commands
};

// Decides which framework commands ("plugin:<plugin>|<command>") a page may call.
struct RuntimeAuthority {
    std::map<std::string, PermissionManifest> manifests;
    std::map<std::string, std::vector<CommandGrant>> allowed_commands;
    std::map<std::string, std::vector<CommandGrant>> denied_commands;

    // True when `command_key` is granted to the window `window_label` for a page of the
    // given kind (local application page or not) and not denied.
    bool allows(std::string_view command_key, std::string_view window_label, bool local_page) const;
};

struct AppContext {
    AppConfig config;
    PackageInfo package;
    Image default_window_icon;
    std::unique_ptr<AssetSource> assets;
    RuntimeAuthority authority;
};

// Shell-style glob over a window label: '*' any run, '?' one character.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace zemvari::platform
