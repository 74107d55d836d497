/*
 * Builds the whole application context in one pass from the constants in identity.h, the window
 * settings here and the results of permission_manifests, resolved_allow_list and
 * default_window_icon. The caller supplies just the asset table.
 */
#include "zemvari/app_context/app_context.h"

#include "zemvari/app_context/identity.h"
#include "zemvari/platform/fatal.h"

namespace zemvari::app_context {
namespace {

platform::WindowConfig main_window() {
    platform::WindowConfig window;
    window.label = "main";
    window.page = "index.html";
    window.title = "Zemvari";
    window.width = 900;
    window.height = 700;
    window.min_width = 700;
    window.min_height = 500;
    return window;
}

// Reads exactly three runs of digits separated by dots. The variable part is the index of the
// number being read, and digits tells whether it has a digit yet, so "0.7.2" fills 0, 7 and 2,
// while "1..2" is refused at the second dot and "1.2.3-beta" at the hyphen.
platform::PackageInfo::SemVer parse_version(std::string_view text) {
    platform::PackageInfo::SemVer version;
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    std::size_t part = 0;
    bool digits = false;
    for (char c : text) {
        if (c >= '0' && c <= '9' && part < 3) {
            *parts[part] = *parts[part] * 10 + static_cast<std::uint64_t>(c - '0');
            digits = true;
        } else if (c == '.' && digits && part < 2) {
            ++part;
            digits = false;
        } else {
            platform::fatal_error("the version text is not a semantic version");
        }
    }
    // Catches text that stops too early, which the loop accepts: "0.7" ends with part at 1, and
    // "0.7." ends with no digit in the last number.
    if (part != 2 || !digits) platform::fatal_error("the version text is not a semantic version");
    return version;
}

}  // namespace

platform::AppContext build_app_context(EmbeddedAssetTable assets) {
    platform::AppContext context;
    auto& config = context.config;
    config.product_name = std::string(kProductName);
    config.version = std::string(kVersion);
    config.identifier = std::string(kIdentifier);
    config.windows = {main_window()};
    config.security.content_security_policy = std::string(kAppCsp);
    config.security.asset_protocol_enabled = false;
    config.dev_url = "http://localhost:1420/";
    config.frontend_dist = "../dist";
    config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                           "icons/icon.icns", "icons/icon.ico"};

    context.package.name = std::string(kProductName);
    context.package.version = parse_version(kVersion);
    context.package.authors = std::string(kAuthors);
    context.package.description = std::string(kDescription);
    context.package.crate_name = std::string(kPackageName);

    // The context owns this copy of the table but not the asset bytes, which must stay alive as
    // long as the context is used.
    context.assets = std::make_unique<EmbeddedAssetTable>(assets);
    context.authority.manifests = permission_manifests();
    context.authority.allowed_commands = resolved_allow_list();
    context.default_window_icon = default_window_icon();
    return context;
}

platform::AppContext app_context(EmbeddedAssetTable assets) {
    return build_app_context(assets);
}

}  // namespace zemvari::app_context
