#pragma once
// The text encodings of the daemon's secrets and tokens: standard base64 and hex.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zemvari::syncd {

using Bytes = std::vector<std::uint8_t>;

// Standard base64 (RFC 4648, "+" and "/"), padded with "=", no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view text);

// Strict standard base64: canonical "=" padding to a multiple of four, nothing but the alphabet,
// and zero spare bits in the last character. The error text says what was wrong.
std::expected<Bytes, std::string> base64_decode_strict(std::string_view text);

// Lower-case hex, most significant nibble first.
std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace zemvari::syncd
