/*
 * Sends real g_log calls through the installed writer into a log file in a temporary folder and
 * compares the whole file, with a fixed clock to make the text predictable.
 */
#include "zemvari/platform/glib_log_bridge.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "test_files.h"
#include "zemvari/platform/log_plugin.h"

namespace zemvari::platform {
namespace {

TEST(GlibLogBridge, GlibMessagesBecomeRecordsWithTheirDomainAsTarget) {
    test_support::ScopedTempFolder folder("zemvari-glib");

    LogSettings settings;
    settings.folder = folder.path();
    settings.write_stdout = false;
    settings.clock = [] { return LocalTime{2025, 12, 31, 23, 59, 58}; };
    {
        auto guard = install_log_plugin(settings);
        ASSERT_TRUE(guard.has_value());
        route_glib_log_to_log();
        route_glib_log_to_log();  // a second call is harmless
        // GLib's default writer drops debug messages unless the environment asks for them; here
        // only log_enabled decides.
        g_log("WebKit", G_LOG_LEVEL_DEBUG, "frame %d", 3);
        g_log("Gtk", G_LOG_LEVEL_WARNING, "theme missing");
        // With no domain the target falls back to "glib", and the MESSAGE level is written as
        // INFO.
        g_log(nullptr, G_LOG_LEVEL_MESSAGE, "no domain");
    }
    EXPECT_EQ(test_support::read_text_file(folder.path() / "zemvari.log"),
              "[2025-12-31][23:59:58][DEBUG][WebKit] frame 3\n"
              "[2025-12-31][23:59:58][WARN][Gtk] theme missing\n"
              "[2025-12-31][23:59:58][INFO][glib] no domain\n");
}

}  // namespace
}  // namespace zemvari::platform
