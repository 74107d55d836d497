#pragma once
// Folders that only this user may enter, as the app makes its own.

#include <expected>
#include <filesystem>
#include <string>

namespace zemvari::platform {

// Creates the folder and every missing parent, each new one owner-only (0700). An existing
// folder keeps its mode and is no error. The error is the file system's text.
std::expected<void, std::string> create_private_folders(const std::filesystem::path& folder);

}  // namespace zemvari::platform
