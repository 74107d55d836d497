/*
 * Encodes text byte by byte and joins encoded pairs into a query or form body.
 */
#include "zemvari/signin/form_encoding.h"

namespace zemvari::signin {

std::string form_urlencode(std::string_view text) {
    constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // The unsigned value keeps the table indexes within 0 to 15 for bytes above 0x7F: "é" in
        // UTF-8 is C3 A9 and becomes "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                          (byte >= '0' && byte <= '9') || c == '*' || c == '-' || c == '.' ||
                          c == '_';
        if (kept) {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

std::string form_urlencode_pairs(const FormPairs& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        // Even an empty pair adds "=", so out is empty only before the first pair.
        if (!out.empty()) out += '&';
        out += form_urlencode(key);
        out += '=';
        out += form_urlencode(value);
    }
    return out;
}

}  // namespace zemvari::signin
