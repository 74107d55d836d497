#pragma once
// The text encodings of the daemon's secrets and tokens: standard base64, hex and UTF-8 checks.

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

// Unpadded base64url (RFC 4648 URL-safe alphabet, "-" and "_", no "=").
std::string base64url_encode(std::span<const std::uint8_t> bytes);

// Strict unpadded base64url: nothing but the URL-safe alphabet (no "="), a length that leaves
// no lone character, and zero spare bits in the last character.
std::expected<Bytes, std::string> base64url_decode_strict(std::string_view text);

// Lower-case hex, most significant nibble first.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// An unsigned 64-bit decimal: one optional leading "+", then one or more ASCII digits and nothing
// else; nothing when the text is not such a number or the value does not fit.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

// The first UTF-8 sequence of a non-empty text: its length when it is well formed, else the
// length of its longest ill-formed beginning (at least 1 byte), which a lossy decoder replaces by
// one U+FFFD.
struct Utf8Sequence {
    std::size_t length;
    bool valid;
};
Utf8Sequence next_utf8_sequence(std::string_view text);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Decodes UTF-8, replacing each invalid sequence by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace zemvari::syncd
