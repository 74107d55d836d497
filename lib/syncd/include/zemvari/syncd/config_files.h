#pragma once
// Reading and writing the daemon's files. Every write replaces the whole file atomically (a
// temporary file in the same folder, then a rename), so a crash leaves the old or the new
// content, never a torn one. Folders the daemon creates are owner-only.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "zemvari/platform/private_folders.h"

namespace zemvari::syncd {

enum class FileVisibility {
    OwnerOnly,  // 0600: secrets and files that grant access
    Readable,   // 0644: public material such as the certificate
};

// Creates the folder and every missing parent, each new one owner-only (0700).
using platform::create_private_folders;

// Creates the missing parent folders (owner-only) and replaces the file with content.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view content,
                                                       FileVisibility visibility);

// Removes the temporary files that an interrupted write of path left beside it (a crash between
// creating the temporary and the rename). Call only while nothing writes path.
void remove_leftover_temporaries(const std::filesystem::path& path);

// Takes the group's and others' permissions from a file or folder that has any (the folder
// itself, not what a symbolic link points to). Nothing there is no error.
std::expected<void, std::string> restrict_to_owner(const std::filesystem::path& path);

// A file counts as present when its metadata can be read.
bool file_present(const std::filesystem::path& path);

struct ReadFailure {
    bool not_found;       // the file or one of its folders does not exist
    std::string message;  // the file system's text, or the UTF-8 complaint
};

std::expected<std::string, ReadFailure> read_file_bytes(const std::filesystem::path& path);

// The whole file, which must be valid UTF-8.
std::expected<std::string, ReadFailure> read_text_file(const std::filesystem::path& path);

}  // namespace zemvari::syncd
