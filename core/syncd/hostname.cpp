/*
 * Finds the mDNS hostname to use and remembers it in a file. A remembered name is taken again if
 * it is free; otherwise the search goes on with numbered variants of the base name. Names are
 * compared through a set of lowercased names, so letter case in ASCII does not make two names
 * different. Text read from the file is trimmed by Unicode white space, decoded from UTF-8 here.
 */
#include "zemvari/syncd/hostname.h"

#include "zemvari/syncd/config_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace zemvari::syncd {

namespace {

// The code points with the Unicode White_Space property. The zero-width space 0x200B is not one of
// them and so is not trimmed.
constexpr std::array<char32_t, 25> kWhiteSpace{
    0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

bool is_white_space(char32_t c) {
    return std::ranges::find(kWhiteSpace, c) != kWhiteSpace.end();
}

// The code point that starts at text[at] and its length; a malformed byte counts as itself.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80    ? 1
                         : lead >= 0xF0 ? 4
                         : lead >= 0xE0 ? 3
                         : lead >= 0xC0 ? 2
                                        : 1;
    // A sequence cut off by the end of the text yields its lead byte alone, so nothing is read
    // past the end.
    if (at + length > text.size()) return {lead, 1};
    // The mask keeps the payload bits of the lead byte. For E3 80 80 the length is 3, the mask
    // 0x0F and the start value 3; two shifts by six bits give 0x3000.
    char32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (std::size_t i = 1; i < length; ++i) {
        code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    return {code, length};
}

// The start of the code point that ends at text[end - 1].
std::size_t start_before(std::string_view text, std::size_t end) {
    // Steps back over continuation bytes, three at most, as a code point has no more than four
    // bytes. The end must be at least 1.
    std::size_t at = end - 1;
    while (at > 0 && end - at < 4 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

// An unsigned 32-bit decimal number with an optional leading "+" and nothing else.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    // from_chars does not accept a plus sign, so it is removed first; a lone "+" is then empty and
    // refused.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects overflow such as 4294967296 and trailing characters such as "3x".
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool is_taken(const SeenHostnames& seen, std::string_view name) {
    return seen.contains(ascii_lowercase(name));
}

}  // namespace

std::string ascii_lowercase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        const auto [code, length] = decode_at(text, 0);
        if (!is_white_space(code)) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        const auto start = start_before(text, text.size());
        const auto [code, length] = decode_at(text, start);
        // The code point must reach exactly to the end. In "A" followed by a stray byte 80, the
        // step back lands on "A" with length 1, which falls short of 2, so trimming stops.
        if (start + length != text.size() || !is_white_space(code)) break;
        text.remove_suffix(length);
    }
    return text;
}

std::string instance_name_from_full_name(std::string_view full_name) {
    const std::string suffix = "." + std::string(kServiceType);
    if (full_name.ends_with(suffix)) full_name.remove_suffix(suffix.size());
    return std::string(full_name);
}

SeenHostnames collect_seen_hostnames(const std::vector<std::string>& names) {
    SeenHostnames seen;
    for (const auto& name : names) seen.insert(ascii_lowercase(name));
    return seen;
}

// Index 1 is the base itself: "mac" gives "mac", then "mac-2", "mac-3".
std::string candidate_hostname(std::string_view base, std::uint32_t index) {
    if (index <= 1) return std::string(base);
    return fmt::format("{}-{}", base, index);
}

// With base "mac", start 1 and "mac" and "mac-2" seen, the result is "mac-3". A start above the
// largest index skips the loop and gives the error.
DaemonResult<std::string> pick_free_hostname(std::string_view base, std::uint32_t start,
                                             const SeenHostnames& seen) {
    for (std::uint32_t index = start; index <= kMaxHostnameIndex; ++index) {
        auto candidate = candidate_hostname(base, index);
        if (!is_taken(seen, candidate)) return candidate;
    }
    return std::unexpected(DaemonError::no_free_hostname());
}

// Decides where the search begins. For base "mac", a taken "mac" starts at 2 and a taken "mac-4"
// at 5; a taken name of another form gives the default start. A free name is reused even if it
// does not match the base.
HostnameStart hostname_start(std::string_view base, const std::optional<std::string>& remembered,
                             const SeenHostnames& seen) {
    if (!remembered) return {};
    const std::string& name = *remembered;
    if (!is_taken(seen, name)) return {.reuse = name, .index = 1};
    if (ascii_lowercase(name) == ascii_lowercase(base)) return {.reuse = std::nullopt, .index = 2};
    const std::string prefix = std::string(base) + "-";
    if (name.starts_with(prefix)) {
        const auto number = parse_u32(std::string_view(name).substr(prefix.size()));
        if (number && *number >= 2) {
            // The largest number leaves no candidate, like any start above 100.
            const auto next =
                *number == std::numeric_limits<std::uint32_t>::max() ? *number : *number + 1;
            return {.reuse = std::nullopt, .index = next};
        }
    }
    return {};
}

// A missing file and a blank one both mean that nothing is remembered; other read failures are
// errors.
DaemonResult<std::optional<std::string>> read_chosen_hostname(const std::filesystem::path& path) {
    auto text = read_text_file(path);
    if (!text) {
        if (text.error().not_found) return std::optional<std::string>();
        return std::unexpected(DaemonError::io(text.error().message));
    }
    const auto name = trim_white_space(*text);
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
