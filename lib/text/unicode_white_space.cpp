#include "zemvari/text/unicode_white_space.h"

namespace zemvari::text {
namespace {

// Every sequence starts with a byte that is never a continuation byte, so a match cannot begin
// inside another character.
bool is_white_space_sequence(unsigned char lead, unsigned char second, unsigned char third,
                             std::size_t length) {
    switch (length) {
        case 1:
            return lead == 0x20 || (lead >= 0x09 && lead <= 0x0D);
        case 2:
            return lead == 0xC2 && (second == 0x85 || second == 0xA0);
        case 3:
            if (lead == 0xE1) return second == 0x9A && third == 0x80;  // U+1680
            if (lead == 0xE3) return second == 0x80 && third == 0x80;  // U+3000
            if (lead != 0xE2) return false;
            if (second == 0x81) return third == 0x9F;  // U+205F
            return second == 0x80 &&
                   ((third >= 0x80 && third <= 0x8A) || third == 0xA8 || third == 0xA9 ||
                    third == 0xAF);  // U+2000..200A, U+2028, U+2029, U+202F
    }
    return false;
}

}  // namespace

std::size_t white_space_length_at(std::string_view text, std::size_t position) {
    auto byte = [&](std::size_t offset) -> unsigned char {
        return position + offset < text.size() ? static_cast<unsigned char>(text[position + offset])
                                               : 0;
    };
    for (std::size_t length = 1; length <= 3; ++length) {
        if (position + length > text.size()) break;
        if (is_white_space_sequence(byte(0), byte(1), byte(2), length)) return length;
    }
    return 0;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t length = white_space_length_at(text, start);
        if (length == 0) break;
        start += length;
    }
    std::size_t end = text.size();
    // Scan forward for the end of the last non-white character: UTF-8 cannot be walked back
    // safely when it may be malformed.
    for (std::size_t position = start; position < text.size();) {
        std::size_t length = white_space_length_at(text, position);
        if (length == 0) {
            ++position;
            end = position;
        } else {
            position += length;
        }
    }
    return text.substr(start, end - start);
}

}  // namespace zemvari::text
