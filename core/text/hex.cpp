/*
 * Decodes hex text in pairs, high digit first, so "12" gives the byte 0x12. An odd length or one
 * bad digit refuses the whole text; empty text gives an empty vector.
 */
#include "zemvari/text/hex.h"

namespace zemvari::text {

std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_digit_value(text[i]);
        const int low = hex_digit_value(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

}  // namespace zemvari::text
