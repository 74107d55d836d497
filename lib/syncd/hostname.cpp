/*
 * Settles the name the daemon goes by on mDNS and remembers it in a file between runs. Names seen
 * on the network become a lowercase set; hostname_start decides against it whether the remembered
 * name can stay or at which number to begin, and pick_free_hostname counts up from a start index.
 * When nothing is advertised, persisted_or_configured_hostname gives a name without looking at the
 * network.
 */
#include "zemvari/syncd/hostname.h"

#include "zemvari/syncd/config_files.h"
#include "zemvari/text/ascii_case.h"
#include "zemvari/text/decimal.h"
#include "zemvari/text/unicode_white_space.h"

#include <fmt/format.h>

#include <limits>

namespace zemvari::syncd {

namespace {

// The set holds lowercase names, so the query is lowered too; otherwise "NAS" would look free
// beside "nas".
bool is_taken(const SeenHostnames& seen, std::string_view name) {
    return seen.contains(text::ascii_lowercase(name));
}

}  // namespace

std::string instance_name_from_full_name(std::string_view full_name) {
    const std::string suffix = "." + std::string(kServiceType);
    if (full_name.ends_with(suffix)) full_name.remove_suffix(suffix.size());
    return std::string(full_name);
}

SeenHostnames collect_seen_hostnames(const std::vector<std::string>& names) {
    SeenHostnames seen;
    for (const auto& name : names) seen.insert(text::ascii_lowercase(name));
    return seen;
}

// Indexes 0 and 1 both give the bare base, so the numbering shows from 2 on: "nas", "nas-2",
// "nas-3".
std::string candidate_hostname(std::string_view base, std::uint32_t index) {
    if (index <= 1) return std::string(base);
    return fmt::format("{}-{}", base, index);
}

// The highest index is still tried; a start beyond it runs no round and ends in the error at once.
DaemonResult<std::string> pick_free_hostname(std::string_view base, std::uint32_t start,
                                             const SeenHostnames& seen) {
    for (std::uint32_t index = start; index <= kMaxHostnameIndex; ++index) {
        auto candidate = candidate_hostname(base, index);
        if (!is_taken(seen, candidate)) return candidate;
    }
    return std::unexpected(DaemonError::no_free_hostname());
}

// A remembered name that is not taken is kept even if base has changed since it was stored.
HostnameStart hostname_start(std::string_view base, const std::optional<std::string>& remembered,
                             const SeenHostnames& seen) {
    if (!remembered) return {};
    const std::string& name = *remembered;
    if (!is_taken(seen, name)) return {.reuse = name, .index = 1};
    if (text::ascii_iequals(name, base)) return {.reuse = std::nullopt, .index = 2};
    const std::string prefix = std::string(base) + "-";
    if (name.starts_with(prefix)) {
        // With base "nas" and "nas-4" taken, the search goes on at 5. A tail that is no number or
        // is below 2, as in "nas-1", is not one candidate_hostname makes from this base, so it
        // gets the default start.
        const auto number = text::parse_unsigned_decimal<std::uint32_t>(
            std::string_view(name).substr(prefix.size()));
        if (number && *number >= 2) {
            // The largest number leaves no candidate, like any start above 100.
            const auto next =
                *number == std::numeric_limits<std::uint32_t>::max() ? *number : *number + 1;
            return {.reuse = std::nullopt, .index = next};
        }
    }
    return {};
}

DaemonResult<std::optional<std::string>> read_chosen_hostname(const std::filesystem::path& path) {
    auto text = read_text_file(path);
    if (!text) {
        // A missing file means no name is remembered yet, which is no failure; a blank file counts
        // the same.
        if (text.error().not_found) return std::optional<std::string>();
        return std::unexpected(DaemonError::io(text.error().message));
    }
    const auto name = text::trim_white_space(*text);
    if (name.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::string(name));
}

DaemonResult<void> write_chosen_hostname(const DaemonConfig& config, std::string_view name) {
    auto written =
        write_file_atomically(config.chosen_hostname_path, name, FileVisibility::Readable);
    if (!written) return std::unexpected(DaemonError::io(written.error()));
    return {};
}

std::string persisted_or_configured_hostname(const DaemonConfig& config) {
    auto remembered = read_chosen_hostname(config.chosen_hostname_path);
    if (!remembered) {
        warn_line(fmt::format(
            "failed to read persisted mDNS hostname; using configured hostname without collision "
            "check: {}",
            remembered.error().message()));
        return config.hostname;
    }
    return remembered->value_or(config.hostname);
}

}  // namespace zemvari::syncd
