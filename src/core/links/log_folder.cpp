/*
 * Works out the log folder for the application's identifier and either reports it as text or
 * creates and opens it. Both public functions resolve the path afresh through one helper, so a
 * failure to find it reads the same from either.
 */
#include "zemvari/core/log_folder.h"

#include <filesystem>
#include <string_view>

#include "zemvari/app_context/identity.h"
#include "zemvari/platform/known_folders.h"
#include "zemvari/platform/private_folders.h"
#include "zemvari/platform/shell_opener.h"
#include "zemvari/text/utf8.h"

namespace zemvari::core {
namespace {

std::expected<std::filesystem::path, std::string> resolve_log_dir() {
    auto folder = platform::app_log_dir(app_context::kIdentifier);
    if (!folder) return std::unexpected("resolve log directory: " + folder.error());
    return folder;
}

}  // namespace

std::expected<std::string, std::string> log_dir_path() {
    auto folder = resolve_log_dir();
    if (!folder) return std::unexpected(folder.error());
    // The text is for display: once a byte has become U+FFFD it no longer names the real folder,
    // so open_log_dir works from the path itself.
    return text::decode_utf8_lossy(folder->string());
}

boost::asio::awaitable<std::expected<void, std::string>> open_log_dir() {
    auto folder = resolve_log_dir();
    if (!folder) co_return std::unexpected(folder.error());
    // Made as the log makes it: each missing folder the user's alone.
    if (auto created = platform::create_private_folders(*folder); !created) {
        co_return std::unexpected("create log directory: " + created.error());
    }
    auto opened = co_await platform::open_with_default_handler(folder->string());
    if (!opened) co_return std::unexpected("open log directory: " + opened.error());
    co_return std::expected<void, std::string>();
}

}  // namespace zemvari::core
