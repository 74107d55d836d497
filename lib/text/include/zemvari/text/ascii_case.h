#pragma once
// Case of the ASCII letters alone, whatever the locale: protocol words, host names, markers.
// Every other byte, UTF-8 included, stays as it is, so a non-ASCII look-alike never matches.

#include <string>
#include <string_view>

namespace zemvari::text {

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// A to Z, a to z or 0 to 9: never a byte above 0x7F, whatever the locale.
constexpr bool is_ascii_alphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Letters A to Z mapped to a to z, every other byte unchanged.
std::string ascii_lowercase(std::string_view text);

// Equal once A to Z are folded to a to z.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

}  // namespace zemvari::text
