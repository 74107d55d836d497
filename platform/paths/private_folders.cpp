/*
 * Climbs from the wanted folder to its nearest existing ancestor, then creates what is missing
 * from the top down.
 */
#include "zemvari/platform/private_folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace zemvari::platform {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int error) {
    return std::system_category().message(error);
}

}  // namespace

std::expected<void, std::string> create_private_folders(const fs::path& folder) {
    if (folder.empty()) return {};
    std::vector<fs::path> missing;
    for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
        std::error_code error;
        if (fs::exists(fs::status(at, error))) break;
        missing.push_back(at);
        // The root is its own parent, so without this the climb would never end.
        if (at == at.parent_path()) break;
    }
    // missing runs deepest first: with only /a present, /a/b/c gives /a/b/c, /a/b, so it is walked
    // backwards.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST is accepted because another process may create the folder after the check above.
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(errno_text(errno));
    }
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        return std::unexpected(error ? error.message() : errno_text(ENOTDIR));
    }
    return {};
}

}  // namespace zemvari::platform
