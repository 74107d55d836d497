/*
 * Checks the compiled-in context against literal values, so a change to a name, size, grant or
 * icon colour has to be repeated here on purpose. Most cases build the context around an empty
 * asset table, since none of them reads an asset.
 */
#include "zemvari/app_context/app_context.h"

#include <gtest/gtest.h>

#include <set>

#include "zemvari/app_context/identity.h"

namespace zemvari::app_context {
namespace {

EmbeddedAssetTable empty_table() {
    return EmbeddedAssetTable({}, {}, {});
}

TEST(AppContext, HoldsTheFixedConfiguration) {
    auto context = build_app_context(empty_table());
    EXPECT_EQ(context.config.product_name, "Zemvari");
    EXPECT_EQ(context.config.version, "0.7.2");
    EXPECT_EQ(context.config.identifier, "dev.pellack.zemvari.windows");
    EXPECT_EQ(context.config.identifier.size(), 27u);
    ASSERT_EQ(context.config.windows.size(), 1u);
    const auto& main = context.config.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.page, "index.html");
    EXPECT_EQ(main.title, "Zemvari");
    EXPECT_EQ(main.width, 900);
    EXPECT_EQ(main.height, 700);
    EXPECT_EQ(main.min_width, 700);
    EXPECT_EQ(main.min_height, 500);
    EXPECT_EQ(context.config.bundle_icons.size(), 5u);
    EXPECT_EQ(context.package.version.major, 0u);
    EXPECT_EQ(context.package.version.minor, 7u);
    EXPECT_EQ(context.package.version.patch, 2u);
    EXPECT_EQ(context.package.authors.size(), 26u);
    // Sizes count bytes: the description has 48 characters, but its dash takes three bytes in
    // UTF-8, which makes 50.
    EXPECT_EQ(context.package.description.size(), 50u);
    EXPECT_EQ(context.package.crate_name, "zemvari-windows");
}

TEST(AppContext, PolicyIsTheFixedText) {
    // The start checked below is 118 bytes long and the end 21. Together they make 139, so the
    // three checks fix the entire text.
    EXPECT_EQ(kAppCsp.size(), 139u);
    EXPECT_TRUE(kAppCsp.starts_with(
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
        "data:; connect-src 'self' ipc:"));
    EXPECT_TRUE(kAppCsp.ends_with(" http://ipc.localhost"));
}

TEST(AppContext, AllowListGrantsTheMainWindowLocallyOnly) {
    auto context = build_app_context(empty_table());
    const auto& allowed = context.authority.allowed_commands;
    // The sum of the command arrays: 8 + 3 + 4 + 5 + 22 + 8 + 1 + 12 + 5 + 28.
    EXPECT_EQ(allowed.size(), 96u);
    for (const auto& [key, grants] : allowed) {
        ASSERT_EQ(grants.size(), 1u) << key;
        EXPECT_TRUE(grants[0].local_only);
        EXPECT_EQ(grants[0].window_pattern, "main");
    }
    const auto& authority = context.authority;
    // Each refusal changes one thing about a granted call: first the window, then whether the page
    // is local.
    for (const char* key : {"plugin:autostart|is_enabled", "plugin:autostart|enable",
                            "plugin:autostart|disable", "plugin:window|title"}) {
        EXPECT_TRUE(authority.allows(key, "main", true)) << key;
        EXPECT_FALSE(authority.allows(key, "claude-signin", true)) << key;
        EXPECT_FALSE(authority.allows(key, "main", false)) << key;
    }
    // Names that must stay ungranted. Log has a manifest but no grant, and create_webview is
    // merely the beginning of the granted create_webview_window, so a match by prefix would fail
    // here.
    for (const char* key : {"plugin:window|close", "plugin:window|set_size", "plugin:log|log",
                            "plugin:webview|create_webview", "plugin:app|app_show"}) {
        EXPECT_FALSE(authority.allows(key, "main", true)) << key;
    }
    // Autostart, log, "core" itself and the nine "core:" namespaces.
    EXPECT_EQ(context.authority.manifests.size(), 12u);
}

TEST(AppContext, WindowIconIsOpaqueBlueWithAWhiteGlyph) {
    auto icon = default_window_icon();
    ASSERT_EQ(icon.width, 256);
    ASSERT_EQ(icon.height, 256);
    ASSERT_EQ(icon.rgba.size(), 262144u);
    // The first pixel is the top left corner, which lies outside the glyph and shows the field's
    // colour.
    EXPECT_EQ(icon.rgba[0], 33);
    EXPECT_EQ(icon.rgba[1], 77);
    EXPECT_EQ(icon.rgba[2], 158);
    std::size_t white = 0;
    for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
        EXPECT_EQ(icon.rgba[i + 3], 255);
        if (icon.rgba[i] == 255 && icon.rgba[i + 1] == 255 && icon.rgba[i + 2] == 255) ++white;
    }
    // The glyph has 7296 white pixels: two bars of 112 x 24 and a diagonal of 80 rows x 24. The
    // bars alone make 5376 and would pass, so the centre pixel below is what proves the diagonal.
    EXPECT_GT(white, 5000u);
    // At row 128 the diagonal starts at x = 72 + 88 * 40 / 80 = 116 and ends before 140, so x =
    // 128 is inside it.
    const std::size_t centre = (128 * 256 + 128) * 4;
    EXPECT_EQ(icon.rgba[centre], 255);
}

}  // namespace
}  // namespace zemvari::app_context
