// Start at login: the entry's Exec line as GLib's own desktop-entry launcher reads it, and the
// plugin's commands on a real autostart folder.

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

#include "zemvari/platform/autostart.h"

namespace zemvari::platform {
namespace {

namespace fs = std::filesystem;

// A fresh folder for one test, deleted with its contents when the object goes out of scope.
class TempFolder {
  public:
    TempFolder() {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // string.
        std::string pattern = (fs::temp_directory_path() / "zemvari-autostart-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// A file that cannot be opened reads as an empty string, so callers see a mismatch in their
// comparison rather than an exception.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces existing content. The parent folder must already exist, because a failed open is not
// reported.
void write_file(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Launches a desktop entry whose Exec value runs a script at `script` and gives the arguments
// the script received, NUL-separated, its own path first.
std::string launched_arguments(const fs::path& script, const std::vector<std::string>& extra) {
    const fs::path output = script.parent_path() / "arguments";
    // The shell's printf repeats its format for each argument, so a script given "a" and "b"
    // writes its path, "a" and "b", each followed by a NUL. No argument can contain that byte,
    // whereas spaces, tabs and quotes may well occur in one.
    write_file(script,
               "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > \"$(dirname \"$0\")/arguments\"\n");
    // GLib accepts only an executable file as the program of an entry.
    fs::permissions(script, fs::perms::owner_all);
    std::vector<std::string> arguments{script.string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());

    const std::string entry =
        "[Desktop Entry]\nType=Application\nName=probe\nExec=" + desktop_exec_value(arguments) +
        "\n";
    GKeyFile* file = g_key_file_new();
    // EXPECT is used here because the ASSERT macros return without a value, which a function
    // returning a string does not allow.
    EXPECT_TRUE(
        g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr))
        << entry;
    GDesktopAppInfo* info = g_desktop_app_info_new_from_keyfile(file);
    g_key_file_free(file);
    // GLib gives null when it cannot use the entry, for instance because the program in Exec is
    // not found.
    if (info == nullptr) {
        ADD_FAILURE() << "GLib refused the entry:\n" << entry;
        return {};
    }
    GError* error = nullptr;
    const gboolean launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    g_object_unref(info);
    if (!launched) {
        ADD_FAILURE() << error->message << "\n" << entry;
        g_error_free(error);
        return {};
    }
    // The launch returns without waiting for the script, so its output is polled for: 500 tries of
    // 10 ms, about 5 seconds at least. If the file never appears, the result is empty and the
    // caller's comparison fails.
    for (int tries = 0; tries < 500 && !fs::exists(output); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The shell creates the output file when it sets up the redirection, before printf writes to
    // it, so the file's existence alone does not mean that its content is there.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the script's write completes
    return read_file(output);
}

// Builds the byte sequence the probe script writes: a NUL after each part, the last included, so
// {"a", "b"} gives four bytes.
std::string nul_joined(const std::vector<std::string>& parts) {
    std::string joined;
    for (const auto& part : parts) joined += part + '\0';
    return joined;
}

// Sends each awkward name through desktop_exec_value, GLib's parser and a real process, and
// compares the arguments that arrive byte for byte.
TEST(AutostartExec, PathsWithReservedCharactersReachTheProgramUnchanged) {
    for (const std::string name : {"plain", "with space", "100%", "%u %f", "quote\"d",
                                   "back\\slash", "dollar$HOME", "tick`s`", "it's", "tab\there"}) {
        TempFolder root;
        const fs::path folder = root.path() / name;
        fs::create_directories(folder);
        // GLib looks the program up before it turns "%%" back into "%", so it cannot start a
        // program whose path holds a "%"; such a path is checked as an argument, which is quoted
        // and escaped the same way.
        const bool glib_finds_it = name.find('%') == std::string::npos;
        // For "100%" the script sits directly in the temporary folder and only the argument holds
        // the percent sign; for "with space" both paths hold the space.
        const fs::path script = (glib_finds_it ? folder : root.path()) / "zemvari";
        // The last argument shows that field codes stay literal: unescaped, "%c" would expand to
        // the entry's name and give "a probe b".
        const std::vector<std::string> extra{"--minimized", folder.string(), "a %c b"};
        EXPECT_EQ(launched_arguments(script, extra),
                  nul_joined({script.string(), "--minimized", folder.string(), "a %c b"}))
            << name;
    }
}

// Each case pairs the text of the running program's link with an installed path. Linux appends "
// (deleted)" to /proc/self/exe once the file is unlinked, and replaced() imitates that. The
// installed path is expected only when it leads to the running program's file; otherwise the
// program's own path is.
TEST(AutostartProgram, NamesTheInstalledPathOrTheRunningProgramsOwnFile) {
    TempFolder root;
    const fs::path build = root.path() / "build" / "zemvari";
    const fs::path installed = root.path() / "usr" / "bin" / "zemvari";
    const fs::path linked = root.path() / "bin" / "zemvari";  // a prefix reached through a link
    // The third file's real name ends in " (deleted)", so the suffix may be cut off only when no
    // file of the full name exists.
    for (const auto& file : {build, installed, root.path() / "odd (deleted)"}) {
        fs::create_directories(file.parent_path());
        write_file(file, "");
    }
    fs::create_directories(linked.parent_path());
    fs::create_symlink(installed, linked);
    // Never created, so the expected path has to come from the link's text alone.
    const fs::path gone = root.path() / "moved" / "zemvari";
    const auto replaced = [](const fs::path& path) { return path.string() + " (deleted)"; };

    const std::vector<std::tuple<std::string, fs::path, fs::path>> cases = {
        {build.string(), {}, build},                  // run from a build folder
        {build.string(), installed, build},           // the same, with a package installed too
        {replaced(build), installed, build},          // rebuilt while it runs
        {replaced(gone), {}, gone},                   // its folder moved away while it runs
        {installed.string(), installed, installed},   // the installed program
        {replaced(installed), installed, installed},  // upgraded while it runs
        {installed.string(), linked, linked},         // installed under a linked prefix
        {replaced(root.path() / "odd"), {}, root.path() / "odd (deleted)"},  // a real name
    };
    for (const auto& [link, installed_program, expected] : cases) {
        EXPECT_EQ(autostart_program(link, installed_program), expected)
            << link << " installed at " << installed_program;
    }
}

// The plugin's three commands against an autostart folder of the test's own.
class AutostartPluginTest : public ::testing::Test {
  protected:
    // Points XDG_CONFIG_HOME at the temporary folder before the plugin is made, so that the user's
    // own autostart folder is left alone.
    void SetUp() override {
        const char* previous = std::getenv("XDG_CONFIG_HOME");
        // Copied, because the pointer from getenv may become invalid once the variable is changed.
        if (previous != nullptr) previous_ = previous;
        ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        AppConfig config;
        config.identifier = "dev.pellack.zemvari.autostart-test";
        config.product_name = "Zemvari";
        app_ = AppHandle::create_detached(config);
        plugin_ = autostart_plugin({});
        ASSERT_TRUE(plugin_->initialize(*app_));
    }
    // The variable belongs to the whole process, so later tests would see the temporary folder.
    // One that was unset is removed again rather than set to an empty string.
    void TearDown() override {
        if (previous_) {
            ::setenv("XDG_CONFIG_HOME", previous_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }

    // Flattens the possible outcomes into one string for comparison: the command's JSON text, or a
    // marker in angle brackets for an unknown command or an error, which cannot be mistaken for
    // "true", "false" or "null".
    std::string call(std::string_view command) {
        auto outcome = plugin_->handle(command, nlohmann::json::object());
        if (!outcome) return "<no such command>";
        if (!*outcome) return "<error: " + outcome->error() + ">";
        return (*outcome)->text;
    }

    // The file name is the identifier from SetUp plus ".desktop", so the two must change together.
    fs::path entry() const {
        return config_.path() / "autostart" / "dev.pellack.zemvari.autostart-test.desktop";
    }

    // Declared first and therefore destroyed last: the folder outlives the plugin and the app
    // handle.
    TempFolder config_;
    std::optional<std::string> previous_;
    std::optional<AppHandle> app_;
    std::unique_ptr<Plugin> plugin_;
};

// Follows one entry from absent to written to deleted. Disabling removes the file itself instead
// of marking it as hidden.
TEST_F(AutostartPluginTest, EnableWritesAnEntryThatDisableRemoves) {
    EXPECT_EQ(call("is_enabled"), "false");
    EXPECT_EQ(call("enable"), "null");
    EXPECT_EQ(call("is_enabled"), "true");
    const std::string text = read_file(entry());
    // The expected text stops at the opening quote, because the path after it is that of the test
    // program and differs between builds.
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\nName=Zemvari\nExec=\""))
        << text;
    EXPECT_NE(text.find("X-GNOME-Autostart-enabled=true\n"), std::string::npos) << text;
    EXPECT_EQ(call("disable"), "null");
    EXPECT_EQ(call("is_enabled"), "false");
    EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(AutostartPluginTest, EntriesTheDesktopSwitchedOffCountAsDisabledUntilEnabledAgain) {
    const std::string head = "[Desktop Entry]\nType=Application\nName=Zemvari\nExec=zemvari\n";
    // Each row gives an entry's text and the expected is_enabled answer. Neither switch is
    // required, so the bare head counts as enabled. Either switch turned off disables it, as does
    // text that is no desktop entry or a TryExec naming a missing program.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {head + "Hidden=true\n", "false"},
        {head + "X-GNOME-Autostart-enabled=false\n", "false"},
        {head + "Hidden=false\nX-GNOME-Autostart-enabled=true\n", "true"},
        {head, "true"},
        {"not a desktop entry\n", "false"},
        {head + "TryExec=" + (config_.path() / "removed" / "zemvari").string() + "\n", "false"},
        {head + "TryExec=" + fs::read_symlink("/proc/self/exe").string() + "\n", "true"},
    };
    fs::create_directories(entry().parent_path());
    for (const auto& [text, enabled] : cases) {
        write_file(entry(), text);
        EXPECT_EQ(call("is_enabled"), enabled) << text;
        // Enabling must work from each of these starting texts, including entries that are already
        // enabled and the one that does not parse.
        EXPECT_EQ(call("enable"), "null");
        EXPECT_EQ(call("is_enabled"), "true") << text;
        const std::string rewritten = read_file(entry());
        // The old text is not patched: even "Hidden=false" has to be gone after the rewrite.
        EXPECT_EQ(rewritten.find("Hidden"), std::string::npos) << rewritten;
        EXPECT_NE(rewritten.find("X-GNOME-Autostart-enabled=true"), std::string::npos);
    }
}

TEST_F(AutostartPluginTest, TheEntryStartsTheInstalledPathAndIsInertOnceThatIsGone) {
    // The package's program, reached through a link of the test's own.
    const fs::path installed = config_.path() / "prefix" / "bin" / "zemvari";
    fs::create_directories(installed.parent_path());
    // The link leads to the test program itself, so the installed path and the running program are
    // the same file and the plugin picks the installed path for the entry.
    fs::create_symlink(fs::read_symlink("/proc/self/exe"), installed);
    // Replaces the plugin from SetUp, which was made without an installed path.
    plugin_ = autostart_plugin({.extra_args = {}, .installed_program = installed});
    ASSERT_TRUE(plugin_->initialize(*app_));

    EXPECT_EQ(call("enable"), "null");
    const std::string text = read_file(entry());
    // Exec carries the path in quotes, while TryExec carries it bare.
    EXPECT_NE(text.find("\nExec=\"" + installed.string() + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nTryExec=" + installed.string() + "\n"), std::string::npos) << text;
    EXPECT_EQ(call("is_enabled"), "true");

    // Removing the package leaves the user's entry; the desktop then starts nothing from it.
    fs::remove(installed);
    // Only the link was removed, not the test program it led to. The entry is still on disk, and
    // the missing TryExec target alone turns the answer to false.
    EXPECT_EQ(call("is_enabled"), "false");
    // GLib applies the same rule and gives null for an entry whose TryExec program is not found.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry().c_str());
    EXPECT_EQ(info, nullptr) << "GLib would still start " << text;
    if (info != nullptr) g_object_unref(info);
}

}  // namespace
}  // namespace zemvari::platform
