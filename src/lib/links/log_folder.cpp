#include "zemvari/core/log_folder.h"

#include <glib.h>

#include <filesystem>
#include <string_view>
#include <system_error>

#include "zemvari/platform/known_folders.h"
#include "zemvari/platform/shell_opener.h"

namespace zemvari::core {
namespace {

constexpr std::string_view kAppIdentifier = "dev.pellack.zemvari.windows";

std::expected<std::filesystem::path, std::string> resolve_log_dir() {
    auto folder = platform::app_log_dir(kAppIdentifier);
    if (!folder) return std::unexpected("resolve log directory: " + folder.error());
    return folder;
}

std::string lossy_utf8(const std::string& bytes) {
    gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string text(valid);
    g_free(valid);
    return text;
}

}  // namespace

std::expected<std::string, std::string> log_dir_path() {
    auto folder = resolve_log_dir();
    if (!folder) return std::unexpected(folder.error());
    return lossy_utf8(folder->string());
}

std::expected<void, std::string> open_log_dir() {
    auto folder = resolve_log_dir();
    if (!folder) return std::unexpected(folder.error());
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    if (error) return std::unexpected("create log directory: " + error.message());
    if (auto opened = platform::open_with_default_handler(folder->string()); !opened) {
        return std::unexpected("open log directory: " + opened.error());
    }
    return {};
}

}  // namespace zemvari::core
