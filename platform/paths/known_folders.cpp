/*
 * Works out each folder from the environment at every call; nothing is cached or created on disk.
 * The data, configuration and cache folders share xdg_dir and fail only when both their variable
 * and HOME are of no use. The runtime and temporary folders always have a fallback, so they return
 * a plain path.
 */
#include "zemvari/platform/known_folders.h"

#include <cstdlib>

namespace zemvari::platform {
namespace {

std::string env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and an empty one look the same to callers.
    return value ? std::string(value) : std::string();
}

std::expected<std::filesystem::path, std::string> home_dir() {
    std::string home = env_or_empty("HOME");
    if (home.empty())
        return std::unexpected("could not determine the home folder: HOME is not set");
    return std::filesystem::path(home);
}

// An XDG base folder: the variable when it holds an absolute path, else home joined with fallback.
std::expected<std::filesystem::path, std::string> xdg_dir(const char* variable,
                                                          std::string_view fallback) {
    std::filesystem::path value = env_or_empty(variable);
    // Unset, empty and relative values all fail this test: XDG_DATA_HOME=data with HOME=/home/u
    // gives /home/u/.local/share.
    if (value.is_absolute()) return value;
    auto home = home_dir();
    if (!home) return std::unexpected(home.error());
    return *home / fallback;
}

}  // namespace

std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier) {
    auto base = xdg_dir("XDG_DATA_HOME", ".local/share");
    if (!base) return base;
    // The identifier must be relative, since joining an absolute path would discard base.
    return *base / identifier;
}

std::expected<std::filesystem::path, std::string> app_log_dir(std::string_view identifier) {
    auto data = app_data_dir(identifier);
    if (!data) return data;
    return *data / "logs";
}

std::expected<std::filesystem::path, std::string> config_dir() {
    return xdg_dir("XDG_CONFIG_HOME", ".config");
}

std::expected<std::filesystem::path, std::string> cache_dir() {
    return xdg_dir("XDG_CACHE_HOME", ".cache");
}

std::filesystem::path runtime_dir() {
    std::filesystem::path value = env_or_empty("XDG_RUNTIME_DIR");
    // Falls back in two steps, first to TMPDIR and then to /tmp.
    return value.is_absolute() ? value : temp_dir();
}

std::filesystem::path temp_dir() {
    std::filesystem::path value = env_or_empty("TMPDIR");
    return value.is_absolute() ? value : std::filesystem::path("/tmp");
}

}  // namespace zemvari::platform
