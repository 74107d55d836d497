#include "zemvari/platform/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "zemvari/platform/known_folders.h"

namespace zemvari::platform {
namespace {

// One argument of an Exec key: double-quoted, with the reserved characters escaped, then the
// backslashes escaped again for the desktop entry's string value.
std::string quote_exec_argument(std::string_view argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::expected<std::string, std::string> executable_path() {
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
        return std::nullopt;
    }

  private:
    CommandOutcome is_enabled() const {
        auto path = autostart_entry_path(identifier_);
        if (!path) return std::unexpected(path.error());
        std::error_code error;
        bool exists = std::filesystem::is_regular_file(*path, error);
        return json_value(nlohmann::ordered_json(exists));
    }

    CommandOutcome enable() const {
        auto path = autostart_entry_path(identifier_);
        if (!path) return std::unexpected(path.error());
        auto program = executable_path();
        if (!program) return std::unexpected(program.error());
        std::string exec = quote_exec_argument(*program);
        for (const auto& arg : options_.extra_args) exec += " " + quote_exec_argument(arg);

        std::error_code error;
        std::filesystem::create_directories(path->parent_path(), error);
        if (error)
            return std::unexpected("create " + path->parent_path().string() + ": " +
                                   error.message());
        std::filesystem::path temporary = path->string() + ".tmp";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out << "[Desktop Entry]\n"
                << "Type=Application\n"
                << "Name=" << product_name_ << "\n"
                << "Exec=" << exec << "\n"
                << "X-GNOME-Autostart-enabled=true\n";
            if (!out)
                return std::unexpected("write " + temporary.string() + ": " + std::strerror(errno));
        }
        std::filesystem::rename(temporary, *path, error);
        if (error) return std::unexpected("rename " + temporary.string() + ": " + error.message());
        return json_null();
    }

    CommandOutcome disable() const {
        auto path = autostart_entry_path(identifier_);
        if (!path) return std::unexpected(path.error());
        std::error_code error;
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

std::unique_ptr<Plugin> autostart_plugin(AutostartOptions options) {
    return std::make_unique<AutostartPlugin>(std::move(options));
}

}  // namespace zemvari::platform
