// Numbers: integers kept exact, other numbers as the nearest double.

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

#include "syntax_code.h"
#include "text_scan.h"
#include "zemvari/json/cursor.h"
#include "zemvari/json/emitter.h"

namespace zemvari::json {

namespace {

// Would value * 10 + digit exceed limit?
template <class T>
bool grows_past(T value, T digit, T limit) {
    return value >= limit / 10 && (value > limit / 10 || digit > limit % 10);
}

// The value of eight decimal digits, the first the most significant.
ZEMVARI_JSON_INLINE std::uint64_t eight_digits_value(std::uint64_t word) {
    word -= 0x3030303030303030ULL;
    word = word * 10 + (word >> 8);
    return (((word & 0x000000FF000000FFULL) * 0x000F424000000064ULL) +
            (((word >> 16) & 0x000000FF000000FFULL) * 0x0000271000000001ULL)) >>
           32;
}

constexpr std::uint64_t kPowersOfTenInt[] = {1,      10,      100,      1000,     10000,
                                             100000, 1000000, 10000000, 100000000};

// Consumes the run of digits at pos, appending each to value (value * 10 + digit, modulo
// 2^64); eight bytes at a time while eight are left, the run's end found without a branch per
// digit.
ZEMVARI_JSON_INLINE const char* take_digits(const char* pos, const char* end,
                                            std::uint64_t& value) {
    if constexpr (std::endian::native == std::endian::little) {
        while (end - pos >= 8) {
            std::uint64_t word;
            std::memcpy(&word, pos, sizeof word);
            // Zero bytes where a digit stands. A carry from a byte of 0xFA or above spoils
            // only the bytes after it, past the first non-digit.
            const std::uint64_t other =
                ((word & 0xF0F0F0F0F0F0F0F0ULL) ^ 0x3030303030303030ULL) |
                (((word + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) ^ 0x3030303030303030ULL);
            if (other == 0) {
                value = value * 100000000 + eight_digits_value(word);
                pos += 8;
                continue;
            }
            const int count = std::countr_zero(other) / 8;
            if (count != 0) {
                // The digits moved to the end of the word, '0' bytes before them.
                const int shift = 8 * (8 - count);
                const std::uint64_t aligned =
                    word << shift | (0x3030303030303030ULL >> (64 - shift));
                value = value * kPowersOfTenInt[count] + eight_digits_value(aligned);
            }
            return pos + count;
        }
    }
    for (; pos != end && is_digit(*pos); ++pos)
        value = value * 10 + static_cast<std::uint64_t>(*pos - '0');
    return pos;
}

constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

std::string Cursor::found_number(const Number& number) const {
    if (number.kind == Number::Kind::floating)
        return fmt::format("floating point `{}`", format_float(number.float_value));
    if (!number.fits) return fmt::format("integer `{}`", number.token);
    return fmt::format("integer `{}{}`", number.negative && number.magnitude != 0 ? "-" : "",
                       number.magnitude);
}

// A number whose minus sign, if any, has been consumed. Floats beyond the double range are
// refused; too small ones become 0. The digits are summed while they are scanned; the sum is
// exact while there are at most 19 of them.
bool Cursor::parse_number(bool positive, Number& out) {
    const char* token = positive ? pos_ : pos_ - 1;
    out.negative = !positive;
    if (pos_ == end_) return fail_here(Code::eof_value);
    std::uint64_t digits = 0;
    const char* integer = pos_;
    if (*pos_ == '0') {
        ++pos_;
        if (pos_ != end_ && is_digit(*pos_)) return fail_peek(Code::invalid_number);
    } else if (is_digit(*pos_)) {
        pos_ = take_digits(pos_, end_, digits);
    } else {
        ++pos_;
        return fail_here(Code::invalid_number);
    }
    const char* integer_end = pos_;
    constexpr std::ptrdiff_t kSafeDigits = 19;  // any 19 decimal digits fit 64 bits
    const std::ptrdiff_t integer_digits = integer_end - integer;

    if (pos_ == end_ || (*pos_ != '.' && *pos_ != 'e' && *pos_ != 'E')) {
        out.token = std::string_view(token, static_cast<std::size_t>(pos_ - token));
        out.kind = Number::Kind::integer;
        out.fits = integer_digits <= kSafeDigits;
        out.magnitude = digits;
        if (integer_digits == kSafeDigits + 1) {
            out.fits = true;
            out.magnitude = 0;
            for (const char* digit = integer; out.fits && digit != integer_end; ++digit) {
                const auto value = static_cast<std::uint64_t>(*digit - '0');
                if (grows_past(out.magnitude, value, std::numeric_limits<std::uint64_t>::max()))
                    out.fits = false;
                else
                    out.magnitude = out.magnitude * 10 + value;
            }
        }
        return true;
    }
    return parse_float_rest(positive, out, token, integer, digits);
}

// After the integer digits of a number that has a fraction or an exponent.
bool Cursor::parse_float_rest(bool positive, Number& out, const char* token, const char* integer,
                              std::uint64_t digits) {
    const char* integer_end = pos_;
    const char* fraction = pos_;
    const char* fraction_end = pos_;
    if (pos_ != end_ && *pos_ == '.') {
        fraction = ++pos_;
        pos_ = take_digits(pos_, end_, digits);
        if (pos_ == fraction)
            return pos_ == end_ ? fail_peek(Code::eof_value) : fail_peek(Code::invalid_number);
        fraction_end = pos_;
    }

    int exponent = 0;
    if (pos_ != end_ && (*pos_ == 'e' || *pos_ == 'E')) {
        ++pos_;
        bool positive_exponent = true;
        if (pos_ != end_ && (*pos_ == '+' || *pos_ == '-')) positive_exponent = *pos_++ == '+';
        if (pos_ == end_) return fail_here(Code::eof_value);
        const char first = *pos_++;
        if (!is_digit(first)) return fail_here(Code::invalid_number);
        exponent = first - '0';
        while (pos_ != end_ && is_digit(*pos_)) {
            const int digit = *pos_++ - '0';
            if (grows_past(exponent, digit, std::numeric_limits<int>::max())) {
                // Zero whatever the exponent, or a magnitude no double reaches.
                const bool nonzero =
                    std::any_of(integer, fraction_end, [](char c) { return c >= '1' && c <= '9'; });
                if (nonzero && positive_exponent) return fail_here(Code::number_out_of_range);
                while (pos_ != end_ && is_digit(*pos_)) ++pos_;
                out.kind = Number::Kind::floating;
                out.float_value = positive ? 0.0 : -0.0;
                return true;
            }
            exponent = exponent * 10 + digit;
        }
        if (!positive_exponent) exponent = -exponent;
    }
    out.token = std::string_view(token, static_cast<std::size_t>(pos_ - token));

    constexpr std::ptrdiff_t kSafeDigits = 19;
    const std::ptrdiff_t integer_digits = integer_end - integer;
    out.kind = Number::Kind::floating;
    // Few digits and a small scale: both operands exact, so one rounding gives the nearest
    // double (Clinger's fast path).
    const std::ptrdiff_t fraction_digits = fraction_end - fraction;
    if (integer_digits + fraction_digits <= kSafeDigits) {
        const long scale = static_cast<long>(exponent) - static_cast<long>(fraction_digits);
        if (digits <= (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
            const auto value = static_cast<double>(digits);
            out.float_value =
                scale >= 0 ? value * kPowersOfTen[scale] : value / kPowersOfTen[-scale];
            if (!positive) out.float_value = -out.float_value;
            return true;
        }
    }
    // The decimal position of the first significant digit tells overflow from underflow.
    long magnitude = 0;
    if (*integer != '0') {
        magnitude = static_cast<long>(integer_digits);
    } else {
        const char* first = std::find_if(fraction, fraction_end, [](char c) { return c != '0'; });
        magnitude = -static_cast<long>(first - fraction);
    }
    return to_double(out, magnitude + exponent > 0);
}

// The nearest double of the number's token; refused when it lies beyond the double range.
bool Cursor::to_double(Number& number, bool large) {
    if (number.kind == Number::Kind::integer && number.fits) {
        const auto value = static_cast<double>(number.magnitude);
        number.float_value = number.negative ? -value : value;
        return true;
    }
    const char* first = number.token.data();
    const auto [end, status] =
        std::from_chars(first, first + number.token.size(), number.float_value);
    (void)end;
    if (status == std::errc::result_out_of_range) {
        if (large) return fail_here(Code::number_out_of_range);
        number.float_value = number.negative ? -0.0 : 0.0;
    }
    return true;
}

bool Cursor::read_number(Number& out, std::string_view expected) {
    const int next = peek_after_whitespace();
    if (next == '-') {
        advance();
        return parse_number(false, out);
    }
    if (is_digit(next)) return parse_number(true, out);
    return next == kEnd ? fail_missing_value() : fail_invalid_type(expected);
}

bool Cursor::read_double(double& out, std::string_view expected) {
    Number number;
    if (!read_number(number, expected)) return false;
    if (number.kind == Number::Kind::integer && !to_double(number, true)) return false;
    out = number.float_value;
    return true;
}

bool Cursor::fail_number_kind(const Number& number, std::string_view expected) {
    const char* fault = number.kind == Number::Kind::floating ? "invalid type" : "invalid value";
    return fail_data(fmt::format("{}: {}, expected {}", fault, found_number(number), expected));
}

bool Cursor::read_signed(std::int64_t& out, std::int64_t min, std::int64_t max,
                         std::string_view expected) {
    Number number;
    if (!read_number(number, expected)) return false;
    if (number.kind == Number::Kind::integer && number.fits) {
        constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
        if (!number.negative && number.magnitude <= static_cast<std::uint64_t>(max)) {
            out = static_cast<std::int64_t>(number.magnitude);
            return true;
        }
        if (number.negative && number.magnitude <= kMinMagnitude) {
            const auto value = static_cast<std::int64_t>(0 - number.magnitude);
            if (value >= min && value <= max) {
                out = value;
                return true;
            }
        }
    }
    return fail_number_kind(number, expected);
}

bool Cursor::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
    Number number;
    if (!read_number(number, expected)) return false;
    if (number.kind == Number::Kind::integer && number.fits &&
        (!number.negative || number.magnitude == 0) && number.magnitude <= max) {
        out = number.magnitude;
        return true;
    }
    return fail_number_kind(number, expected);
}

// A number that is skipped: well-formed, not converted, never out of range.
bool Cursor::ignore_number() {
    const char lead = pos_ == end_ ? '\0' : *pos_++;
    if (lead == '0') {
        if (pos_ != end_ && is_digit(*pos_)) return fail_peek(Code::invalid_number);
    } else if (is_digit(lead)) {
        while (pos_ != end_ && is_digit(*pos_)) ++pos_;
    } else {
        return fail_here(Code::invalid_number);
    }
    if (pos_ != end_ && *pos_ == '.') {
        ++pos_;
        const char* digits = pos_;
        while (pos_ != end_ && is_digit(*pos_)) ++pos_;
        if (pos_ == digits) return fail_peek(Code::invalid_number);
    }
    if (pos_ != end_ && (*pos_ == 'e' || *pos_ == 'E')) {
        ++pos_;
        if (pos_ != end_ && (*pos_ == '+' || *pos_ == '-')) ++pos_;
        const char first = pos_ == end_ ? '\0' : *pos_++;
        if (!is_digit(first)) return fail_here(Code::invalid_number);
        while (pos_ != end_ && is_digit(*pos_)) ++pos_;
    }
    return true;
}

}  // namespace zemvari::json
