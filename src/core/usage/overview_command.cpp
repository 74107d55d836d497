/*
 * Turns the app data folder's state.json into the command's reply. Candidate paths are tried in
 * order, and the first that exists decides the outcome: it is read whole, parsed strictly and
 * serialised again, so the caller gets the normalised snapshot and not the file's own bytes. A
 * read or parse failure ends the call at once; only when no candidate exists does the default
 * snapshot stand in.
 */
#include "zemvari/core/overview_command.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "zemvari/core/usage_state.h"
#include "zemvari/platform/known_folders.h"

namespace zemvari::core {

namespace {

namespace fs = std::filesystem;

// The OS description of an error number, as "{description} (os error {number})".
std::string os_error_text(int number) {
    return fmt::format("{} (os error {})", std::system_category().message(number), number);
}

// Empty when the platform can name no app data folder, which zemvari_overview reports as an error
// of its own.
std::vector<fs::path> state_json_candidates(std::string_view identifier) {
    std::vector<fs::path> candidates;
    if (auto folder = platform::app_data_dir(identifier))
        candidates.push_back(*folder / "state.json");
    return candidates;
}

// The whole file, or the OS error text.
std::expected<std::string, std::string> read_whole_file(const fs::path& path) {
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    errno = 0;
    // "e": close-on-exec, so no program started meanwhile inherits it.
    const std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rbe"));
    if (!file) return std::unexpected(os_error_text(errno));
    std::string bytes;
    char chunk[64 * 1024];
    for (;;) {
        const std::size_t count = std::fread(chunk, 1, sizeof chunk, file.get());
        bytes.append(chunk, count);
        // A full chunk may have more behind it; a short count means end of file or an error, which
        // ferror tells apart. A file of exactly 65536 bytes therefore takes a second fread, which
        // returns 0.
        if (count == sizeof chunk) continue;
        if (std::ferror(file.get())) return std::unexpected(os_error_text(errno));
        return bytes;
    }
}

}  // namespace

std::expected<std::string, std::string> zemvari_overview(std::string_view identifier) {
    const std::vector<fs::path> candidates = state_json_candidates(identifier);
    if (candidates.empty()) return std::unexpected("no candidate state.json paths");
    for (const fs::path& path : candidates) {
        std::error_code metadata_error;
        const fs::file_status status = fs::status(path, metadata_error);
        // fs::status follows links, so a dangling link is skipped like a missing file.
        if (metadata_error || !fs::exists(status)) continue;

        const auto bytes = read_whole_file(path);
        if (!bytes)
            return std::unexpected(fmt::format("read {}: {}", path.string(), bytes.error()));
        const auto state = parse_provider_store_state(*bytes);
        if (!state)
            return std::unexpected(fmt::format("parse {}: {}", path.string(), state.error()));
        return serialize_provider_store(*state);
    }
    return serialize_provider_store(ProviderStoreState{});
}

}  // namespace zemvari::core
