#pragma once
// The user's known folders, resolved the way the desktop expects on this OS.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zemvari::platform {

// Per-user application data folder joined with the application identifier
// ($XDG_DATA_HOME, else ~/.local/share). Fails when no home folder can be found.
std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier);

// The application's log folder: the local data folder joined with the identifier and "logs".
std::expected<std::filesystem::path, std::string> app_log_dir(std::string_view identifier);

// Per-user configuration folder ($XDG_CONFIG_HOME, else ~/.config).
std::expected<std::filesystem::path, std::string> config_dir();

// Per-user cache folder ($XDG_CACHE_HOME, else ~/.cache).
std::expected<std::filesystem::path, std::string> cache_dir();

// Per-user runtime folder for sockets ($XDG_RUNTIME_DIR, else the temporary folder).
std::filesystem::path runtime_dir();

// The temporary folder ($TMPDIR, else /tmp).
std::filesystem::path temp_dir();

}  // namespace zemvari::platform
