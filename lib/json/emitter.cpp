/*
 * Turns values into JSON text appended to a string. The free functions format a single float or
 * quoted string, and the emitter methods add the structure around them. Each value, key or opening
 * bracket first passes through one separator step, which decides on comma, line break and indent
 * from flags left by the previous call. No stack of open containers is kept, so the caller must
 * pair begin and end calls and write a key before each object member's value.
 */
#include "zemvari/json/emitter.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "text_scan.h"

namespace zemvari::json {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

template <class Integer>
void append_integer(std::string& out, Integer value) {
    // The longest 64-bit integer takes 20 characters, sign included, so to_chars cannot run out of
    // room.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

}  // namespace

void append_float(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The sign goes out first, so zero keeps it (-0.0 gives "-0.0") and the rest works on the
    // absolute value.
    if (std::signbit(value)) out.push_back('-');
    if (value == 0) {
        out += "0.0";
        return;
    }
    // Scientific form with the shortest round-trip digits: d[.ddd]e±XX.
    char scientific[32];
    const auto result = std::to_chars(scientific, scientific + sizeof scientific, std::fabs(value),
                                      std::chars_format::scientific);
    const std::string_view text(scientific, static_cast<std::size_t>(result.ptr - scientific));
    const std::size_t e = text.find('e');
    std::string digits;
    digits.reserve(17);
    for (const char c : text.substr(0, e))
        if (c != '.') digits.push_back(c);
    int exponent = 0;
    const std::string_view exponent_text = text.substr(e + 1);
    // from_chars accepts a minus sign but not a plus, so the plus is stepped over.
    std::from_chars(exponent_text.data() + (exponent_text[0] == '+' ? 1 : 0),
                    exponent_text.data() + exponent_text.size(), exponent);
    const auto count = static_cast<int>(digits.size());

    // Positional form covers exponents -5 to 15; 1e16 becomes "1e+16".
    if (exponent < -5 || exponent >= 16) {
        out.push_back(digits[0]);
        if (count > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.push_back(exponent < 0 ? '-' : '+');
        append_integer(out, exponent < 0 ? -exponent : exponent);
        return;
    }
    if (exponent < 0) {
        out += "0.";
        // 1.5e-5 has digits "15" and exponent -5, so four zeros follow the point: 0.000015.
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return;
    }
    const int integer_digits = exponent + 1;
    // 1200 has digits "12" and exponent 3: two zeros pad it to four integer digits, and ".0" keeps
    // it reading back as a float. 123.45 takes the other branch, with the point after three
    // digits.
    if (count <= integer_digits) {
        out += digits;
        out.append(static_cast<std::size_t>(integer_digits - count), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<std::size_t>(integer_digits));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(integer_digits));
    }
}

std::string format_float(double value) {
    std::string out;
    append_float(out, value);
    return out;
}

void append_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    const char* pos = text.data();
    const char* end = pos + text.size();
    for (;;) {
        bool non_ascii = false;
        const char* special = scan_to_string_special(pos, end, non_ascii);
        out.append(pos, special);
        if (special == end) break;
        // Unsigned, so that the shift below gives a valid table index.
        const auto byte = static_cast<unsigned char>(*special);
        switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out.push_back(kHexDigits[byte >> 4]);
                out.push_back(kHexDigits[byte & 0xF]);
                break;
        }
        pos = special + 1;
    }
    out.push_back('"');
}

// ---------------------------------------------------------------------------------------------

void Emitter::before_item() {
    // A value right after its key stays on the key's line, with no comma.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_items_) out_.push_back(',');
    if (layout_ == Layout::pretty && depth_ > 0) {
        out_.push_back('\n');
        out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
    }
    has_items_ = true;
}

void Emitter::close(char bracket) {
    // Lowered first, so the bracket lines up with the line that opened the container. An empty
    // container skips the line break and prints as "[]" or "{}".
    --depth_;
    if (layout_ == Layout::pretty && has_items_) {
        out_.push_back('\n');
        out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
    }
    out_.push_back(bracket);
    // The closed container is itself an item of its parent, so the next sibling needs a comma.
    has_items_ = true;
}

void Emitter::null_value() {
    before_item();
    out_ += "null";
}

void Emitter::boolean(bool value) {
    before_item();
    out_ += value ? "true" : "false";
}

void Emitter::signed_integer(std::int64_t value) {
    before_item();
    append_integer(out_, value);
}

void Emitter::unsigned_integer(std::uint64_t value) {
    before_item();
    append_integer(out_, value);
}

void Emitter::number(double value) {
    before_item();
    append_float(out_, value);
}

void Emitter::string(std::string_view value) {
    before_item();
    append_quoted(out_, value);
}

void Emitter::begin_object() {
    before_item();
    out_.push_back('{');
    ++depth_;
    // Must follow before_item, which sets the flag for the parent level; the first member then
    // gets no comma.
    has_items_ = false;
}

void Emitter::key(std::string_view name) {
    before_item();
    append_quoted(out_, name);
    out_ += layout_ == Layout::pretty ? ": " : ":";
    // Set after the key's own separator, so that only the next item, its value, uses it up.
    after_key_ = true;
}

void Emitter::end_object() {
    close('}');
}

void Emitter::begin_array() {
    before_item();
    out_.push_back('[');
    ++depth_;
    has_items_ = false;
}

void Emitter::end_array() {
    close(']');
}

}  // namespace zemvari::json
