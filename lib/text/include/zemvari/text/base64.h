#pragma once
// Base64 in its standard and URL-safe alphabets, written and read strictly.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zemvari::text {

using Bytes = std::vector<std::uint8_t>;

// Standard base64 (RFC 4648, "+" and "/"), padded with "=", no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view text);

// Strict standard base64: canonical "=" padding to a multiple of four, nothing but the alphabet,
// and zero spare bits in the last character. The error text says what was wrong.
std::expected<Bytes, std::string> base64_decode_strict(std::string_view text);

// Unpadded base64url (RFC 4648 URL-safe alphabet, "-" and "_", no "=").
std::string base64url_encode(std::span<const std::uint8_t> bytes);

// Strict unpadded base64url: nothing but the URL-safe alphabet (no "="), a length that leaves
// no lone character, and zero spare bits in the last character.
std::expected<Bytes, std::string> base64url_decode_strict(std::string_view text);

}  // namespace zemvari::text
