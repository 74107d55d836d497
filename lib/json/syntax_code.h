#pragma once
// The syntax faults the cursor can report; their texts are in cursor.cpp.

#include <cstdint>

#include "zemvari/json/cursor.h"

namespace zemvari::json {

enum class detail::SyntaxCode : std::uint8_t {
    eof_list,
    eof_object,
    eof_string,
    eof_value,
    expected_colon,
    expected_list_comma_or_end,
    expected_object_comma_or_end,
    expected_ident,
    expected_value,
    invalid_escape,
    invalid_number,
    number_out_of_range,
    invalid_unicode_code_point,
    control_character,
    key_must_be_a_string,
    lone_leading_surrogate,
    lone_trailing_surrogate,
    trailing_comma,
    trailing_characters,
    unexpected_end_of_hex_escape,
};

}  // namespace zemvari::json
