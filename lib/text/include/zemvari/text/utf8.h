#pragma once
// UTF-8: the well-formed check, the lossy decoder and cutting text without splitting a
// character.

#include <cstddef>
#include <string>
#include <string_view>

namespace zemvari::text {

// The first UTF-8 sequence of a non-empty text: its length when it is well formed, else the
// length of its longest ill-formed beginning (at least 1 byte), which the lossy decoder
// replaces by one U+FFFD.
struct Utf8Sequence {
    std::size_t length;
    bool valid;
};
Utf8Sequence next_utf8_sequence(std::string_view text);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The text with each maximal ill-formed part replaced by one U+FFFD; NUL characters are kept.
std::string decode_utf8_lossy(std::string_view bytes);

// The longest beginning of at most `max_bytes` bytes that does not end inside a well-formed
// character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace zemvari::text
