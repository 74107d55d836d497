#pragma once
// Reading unsigned decimal numbers.

#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zemvari::text {

// One optional leading "+", then one or more ASCII digits and nothing else; nothing when the
// text is not such a number or the value does not fit T.
template <std::unsigned_integral T = std::uint64_t>
std::optional<T> parse_unsigned_decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    T value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc{} || stop != end) return std::nullopt;
    return value;
}

}  // namespace zemvari::text
