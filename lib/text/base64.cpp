/*
 * Converts between bytes and base64, in the standard and the URL alphabet. Encoding packs three
 * bytes into a 24-bit group and cuts it into four characters; decoding reverses this through a
 * table built at compile time and accepts just one spelling for a given run of bytes. The URL
 * variants rest on the standard ones, swapping two characters and dropping or restoring the
 * padding.
 */
#include "zemvari/text/base64.h"

#include <array>

namespace zemvari::text {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kNotInAlphabet = 0xFF;

// Inverts kAlphabet: 'A' gives 0 and '/' gives 63. Other bytes, '=' included, keep 0xFF, which no
// 6-bit value can equal.
constexpr std::array<std::uint8_t, 256> make_decode_table() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kNotInAlphabet);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr auto kDecodeTable = make_decode_table();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out += kAlphabet[group >> 18 & 0x3F];
        out += kAlphabet[group >> 12 & 0x3F];
        out += kAlphabet[group >> 6 & 0x3F];
        out += kAlphabet[group & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One byte left over gives two characters and "==", two give three and "="; the absent
        // bytes count as zero bits.
        const std::uint32_t group = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out += kAlphabet[group >> 18 & 0x3F];
        out += kAlphabet[group >> 12 & 0x3F];
        out += rest == 2 ? kAlphabet[group >> 6 & 0x3F] : '=';
        out += '=';
    }
    return out;
}

std::string base64_encode(std::string_view text) {
    return base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::expected<Bytes, std::string> base64_decode_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::unexpected("invalid base64 length");
    std::size_t padding = 0;
    // The text is not empty and its length is a multiple of 4, so size() - 2 is in range.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t data_chars = last ? 4 - padding : 4;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (k >= data_chars) {
                if (c != '=') return std::unexpected("invalid base64 padding");
                // Padding still shifts, so the data bits land where they would in a full group.
                group <<= 6;
                continue;
            }
            const std::uint8_t value = kDecodeTable[static_cast<unsigned char>(c)];
            // A '=' that gets here stands too early, as the second character of "A===" does.
            if (value == kNotInAlphabet) {
                return std::unexpected(c == '=' ? "invalid base64 padding"
                                                : "invalid base64 character");
            }
            group = group << 6 | value;
        }
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (data_chars >= 3) out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (data_chars == 4) out.push_back(static_cast<std::uint8_t>(group));
        // Bits beyond the last whole byte must be zero, or several texts would decode to the same
        // bytes. "YWJ=" leaves 0x40 here and is refused.
        const std::uint32_t spare_bits = data_chars == 2 ? group & 0xFFFF : group & 0xFF;
        if (data_chars < 4 && spare_bits != 0) {
            return std::unexpected("invalid base64 trailing bits");
        }
    }
    return out;
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
    std::string out = base64_encode(bytes);
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return out;
}

std::expected<Bytes, std::string> base64url_decode_strict(std::string_view text) {
    // A single character left over holds six bits, too few for a byte.
    if (text.size() % 4 == 1) return std::unexpected("invalid base64url length");
    std::string standard;
    standard.reserve(text.size() + 2);
    for (const char c : text) {
        // After the swap below, '+' and '/' would pass as valid, so they are refused here.
        if (c == '+' || c == '/' || c == '=') return std::unexpected("invalid base64url character");
        standard += c == '-' ? '+' : c == '_' ? '/' : c;
    }
    while (standard.size() % 4 != 0) standard += '=';
    return base64_decode_strict(standard);
}

}  // namespace zemvari::text
