#pragma once
// The way a fault names a string value it found: between quotation marks, with quotation
// marks, reverse solidi and control characters escaped by a reverse solidus.

#include <string>
#include <string_view>

namespace zemvari::json {

std::string found_string(std::string_view text);

}  // namespace zemvari::json
