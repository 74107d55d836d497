#pragma once
// The characters with the Unicode White_Space property, found in UTF-8 text.

#include <cstddef>
#include <string_view>

namespace zemvari::text {

// The byte length of the white-space character that starts at `position`, or 0 when the text
// has none there: U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
std::size_t white_space_length_at(std::string_view text, std::size_t position);

// The text without leading and trailing white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace zemvari::text
