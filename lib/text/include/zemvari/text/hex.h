#pragma once
// Reading and writing hexadecimal digits.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zemvari::text {

// The value of one hexadecimal digit (either case), or -1 for any other character.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of an even number of hexadecimal digits, most significant nibble first; nothing
// for any other text.
std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view text);

// Lower-case hex, most significant nibble first.
std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace zemvari::text
