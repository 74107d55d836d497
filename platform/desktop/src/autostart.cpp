/*
 * Turns starting at login on and off by keeping a desktop entry named after the app's identifier
 * in the autostart folder under the user's config folder. Nothing about the state is held in
 * memory: each command works out the entry's path again and reads, replaces or removes that file.
 * Enabling resolves the running executable to a lasting path, quotes it with the extra arguments
 * into an Exec value and swaps the finished file into place. The identifier and product name are
 * taken from the app's config during initialize, so that must run before commands are handled.
 */
#include "zemvari/platform/autostart.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "zemvari/platform/known_folders.h"

namespace zemvari::platform {
namespace {

// One argument of an Exec key: double-quoted, with the characters reserved inside quotes
// escaped by a backslash and every "%" doubled, so no field code is seen in it.
std::string quote_exec_argument(std::string_view argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        // The backslash goes in before the character itself, so the argument a$b comes out as
        // "a\$b" with its surrounding quotes.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// A desktop entry's string value: backslashes and control characters escaped, so the value
// stays on one line and reads back unchanged.
std::string escape_string_value(std::string_view value) {
    // Works on single bytes; UTF-8 text passes through unchanged because the bytes of a multi-byte
    // character never equal the ASCII ones escaped here.
    std::string escaped;
    for (char c : value) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// Whether the entry asks the desktop to start the program: present, readable as a desktop
// entry, and neither hidden nor switched off by the desktop's own settings.
bool entry_starts_program(const std::filesystem::path& path) {
    std::error_code error;
    // With the error argument a missing or unreachable path gives false instead of throwing, so an
    // absent entry simply counts as disabled.
    if (!std::filesystem::is_regular_file(path, error)) return false;
    GKeyFile* file = g_key_file_new();
    bool starts = g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr) &&
                  g_key_file_has_group(file, G_KEY_FILE_DESKTOP_GROUP);
    // Reads a boolean key and falls back to `absent` when the lookup fails, which covers both a
    // missing key and a value that is not a boolean. The GError is what tells a real false from a
    // failed read, since both return FALSE.
    const auto flag = [&](const char* key, bool absent) {
        GError* failure = nullptr;
        const gboolean value =
            g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, key, &failure);
        if (failure == nullptr) return value == TRUE;
        g_error_free(failure);
        return absent;
    };
    // Short-circuiting keeps the flags from being looked at when the file did not load. An entry
    // with neither key counts as enabled: Hidden defaults to false and the GNOME switch to true.
    starts = starts && !flag(G_KEY_FILE_DESKTOP_KEY_HIDDEN, false) &&
             flag("X-GNOME-Autostart-enabled", true);
    // The desktop skips an entry whose TryExec program is gone (the package was removed, the
    // build folder moved).
    if (gchar* try_exec = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP,
                                                G_KEY_FILE_DESKTOP_KEY_TRY_EXEC, nullptr)) {
        // An absolute path is checked for being an executable file and a bare name is searched for
        // in PATH; null means neither was found. An entry without TryExec skips this block and
        // keeps the result so far.
        gchar* found = g_find_program_in_path(try_exec);
        starts = starts && found != nullptr;
        g_free(found);
        g_free(try_exec);
    }
    g_key_file_free(file);
    return starts;
}

// Creates or truncates the file and writes all of the text; the descriptor is not inherited by
// programs started meanwhile.
std::expected<void, std::string> write_whole_file(const std::filesystem::path& path,
                                                  std::string_view text) {
    // The "e" in the mode is the C library's close-on-exec flag, which keeps the descriptor from
    // programs started meanwhile.
    std::FILE* file = std::fopen(path.c_str(), "wbe");
    if (file == nullptr) return std::unexpected(std::strerror(errno));
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Saved before fclose, which can overwrite errno; a failed write is then reported with its own
    // reason.
    const int write_error = errno;
    // Buffered bytes may reach the disk only at fclose, so a full disk can show up here even after
    // fwrite took everything. An earlier write error takes precedence over a close error.
    if (std::fclose(file) != 0 && written) return std::unexpected(std::strerror(errno));
    if (!written) return std::unexpected(std::strerror(write_error));
    return {};
}

// The kernel's link to the running executable, as raw text. It may carry a " (deleted)" ending,
// which autostart_program deals with.
std::expected<std::string, std::string> executable_link() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected("read /proc/self/exe: " + error.message());
    return path.string();
}

class AutostartPlugin final : public Plugin {
  public:
    explicit AutostartPlugin(AutostartOptions options) : options_(std::move(options)) {}

    std::string_view name() const override { return "autostart"; }

    std::expected<PluginStart, std::string> initialize(const AppHandle& app) override {
        identifier_ = app.config().identifier;
        product_name_ = app.config().product_name;
        return PluginStart::Continue;
    }

    std::optional<CommandOutcome> handle(std::string_view command, const nlohmann::json&) override {
        if (command == "is_enabled") return is_enabled();
        if (command == "enable") return enable();
        if (command == "disable") return disable();
        // No value means the command is not one of this plugin's, which differs from a command
        // that ran and failed.
        return std::nullopt;
    }

  private:
    CommandOutcome is_enabled() const {
        auto path = autostart_entry_path(identifier_);
        if (!path) return std::unexpected(path.error());
        return json_value(nlohmann::ordered_json(entry_starts_program(*path)));
    }

    // Builds the whole entry first and only then touches the real file, so a failure at any step
    // before the rename leaves an earlier entry as it was. Calling it again rewrites the entry
    // with the current program path and arguments.
    CommandOutcome enable() const {
        auto path = autostart_entry_path(identifier_);
        if (!path) return std::unexpected(path.error());
        auto link = executable_link();
        if (!link) return std::unexpected(link.error());
        const std::string program = autostart_program(*link, options_.installed_program).string();
        std::vector<std::string> arguments{program};
        arguments.insert(arguments.end(), options_.extra_args.begin(), options_.extra_args.end());
        const std::string exec = desktop_exec_value(arguments);

        std::error_code error;
        // An existing folder is not an error here; only a real failure to create one sets `error`.
        std::filesystem::create_directories(path->parent_path(), error);
        if (error)
            return std::unexpected("create " + path->parent_path().string() + ": " +
                                   error.message());
        // The temporary file sits beside the entry so that the rename stays on one file system,
        // where it replaces the old entry in one step and a reader never sees a half-written file.
        std::filesystem::path temporary = path->string() + ".tmp";
        const std::string entry =
            "[Desktop Entry]\nType=Application\nName=" + escape_string_value(product_name_) +
            "\nExec=" + exec + "\nTryExec=" + escape_string_value(program) +
            "\nX-GNOME-Autostart-enabled=true\n";
        if (auto written = write_whole_file(temporary, entry); !written) {
            return std::unexpected("write " + temporary.string() + ": " + written.error());
        }
        std::filesystem::rename(temporary, *path, error);
        if (error) return std::unexpected("rename " + temporary.string() + ": " + error.message());
        return json_null();
    }

    CommandOutcome disable() const {
        auto path = autostart_entry_path(identifier_);
        if (!path) return std::unexpected(path.error());
        std::error_code error;
        // Removing a file that does not exist sets no error, so disabling twice succeeds both
        // times.
        std::filesystem::remove(*path, error);
        if (error) return std::unexpected("remove " + path->string() + ": " + error.message());
        return json_null();
    }

    AutostartOptions options_;
    std::string identifier_;
    std::string product_name_;
};

}  // namespace

std::expected<std::filesystem::path, std::string> autostart_entry_path(
    std::string_view identifier) {
    auto config = config_dir();
    if (!config) return std::unexpected(config.error());
    return *config / "autostart" / (std::string(identifier) + ".desktop");
}

// Picks the path to write into the entry from the text of the executable link. The configured
// installed path wins when it names the same file, so the entry keeps that spelling instead of the
// resolved one.
std::filesystem::path autostart_program(std::string_view self_link,
                                        const std::filesystem::path& installed_program) {
    constexpr std::string_view kReplaced = " (deleted)";
    std::error_code error;
    std::filesystem::path program(self_link);
    // Linux appends " (deleted)" to the link once the running file has been unlinked, for example
    // when an update replaced it. "/opt/app (deleted)" loses its last 10 characters and becomes
    // "/opt/app". The existence check leaves alone a program whose file name really ends that way.
    if (self_link.ends_with(kReplaced) && !std::filesystem::exists(program, error))
        program = self_link.substr(0, self_link.size() - kReplaced.size());
    // The plain comparison comes first because it holds even when neither file exists; equivalent
    // needs existing files to see through links and otherwise returns false.
    if (!installed_program.empty() &&
        (program == installed_program ||
         std::filesystem::equivalent(program, installed_program, error)))
        return installed_program;
    return program;
}

std::string desktop_exec_value(const std::vector<std::string>& arguments) {
    std::string exec;
    for (const auto& argument : arguments) {
        if (!exec.empty()) exec += ' ';
        exec += quote_exec_argument(argument);
    }
    // Two layers are needed: quoting for the Exec key, then escaping for the string value around
    // it. The argument $x is first quoted to "\$x" and then stored as "\\$x"; a reader undoes them
    // in the opposite order.
    return escape_string_value(exec);
}

std::unique_ptr<Plugin> autostart_plugin(AutostartOptions options) {
    return std::make_unique<AutostartPlugin>(std::move(options));
}

}  // namespace zemvari::platform
