// Strings: read and decoded, or skipped.

#include "syntax_code.h"
#include "text_scan.h"
#include "zemvari/json/cursor.h"
#include "zemvari/text/hex.h"
#include "zemvari/text/utf8.h"

namespace zemvari::json {

namespace {

void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

// The byte that a one-letter escape stands for, or 0 when the letter names none.
char short_escape(char letter) {
    constexpr std::string_view kLetters = "\"\\/bfnrt";
    constexpr std::string_view kBytes = "\"\\/\b\f\n\r\t";
    const std::size_t at = kLetters.find(letter);
    return at == std::string_view::npos ? 0 : kBytes[at];
}

}  // namespace

bool Cursor::read_string(std::string& out, std::string_view expected) {
    const int next = peek_after_whitespace();
    if (next != '"') return next == kEnd ? fail_missing_value() : fail_invalid_type(expected);
    advance();
    std::string_view text;
    if (!parse_string(text)) return false;
    out.clear();
    out.append(text.data(), text.size());
    return true;
}

// After the opening quotation mark: the decoded text, a view of the input when the string
// holds no escape, else of scratch_. Checked to be UTF-8.
bool Cursor::parse_string(std::string_view& out) {
    const char* start = pos_;
    bool non_ascii = false;
    pos_ = scan_to_string_special(pos_, end_, non_ascii);
    if (pos_ != end_ && *pos_ == '"') {
        out = std::string_view(start, static_cast<std::size_t>(pos_ - start));
        ++pos_;
        if (non_ascii && !zemvari::text::is_valid_utf8(out))
            return fail_here(Code::invalid_unicode_code_point);
        return true;
    }
    scratch_.clear();
    for (;;) {
        if (pos_ == end_) return fail_here(Code::eof_string);
        const char byte = *pos_;
        if (byte == '"') {
            scratch_.append(start, pos_);
            ++pos_;
            out = scratch_;
            if (non_ascii && !zemvari::text::is_valid_utf8(out))
                return fail_here(Code::invalid_unicode_code_point);
            return true;
        }
        if (byte == '\\') {
            scratch_.append(start, pos_);
            ++pos_;
            if (!parse_escape(true)) return false;
            start = pos_;
        } else {
            ++pos_;
            return fail_here(Code::control_character);
        }
        pos_ = scan_to_string_special(pos_, end_, non_ascii);
    }
}

// After a reverse solidus: one escape, appended to scratch_ when `decode`, else only checked.
bool Cursor::parse_escape(bool decode) {
    if (pos_ == end_) return fail_here(Code::eof_string);
    const char letter = *pos_++;
    if (letter == 'u') {
        std::uint32_t code_point = 0;
        if (!parse_unicode_escape(code_point)) return false;
        if (decode) append_utf8(scratch_, code_point);
        return true;
    }
    const char decoded = short_escape(letter);
    if (decoded == 0) return fail_here(Code::invalid_escape);
    if (decode) scratch_.push_back(decoded);
    return true;
}

bool Cursor::decode_hex_escape(std::uint16_t& out) {
    if (end_ - pos_ < 4) {
        pos_ = end_;
        return fail_here(Code::eof_string);
    }
    int value = 0;
    bool valid = true;
    for (int i = 0; i < 4; ++i) {
        const int digit = zemvari::text::hex_digit_value(pos_[i]);
        valid = valid && digit >= 0;
        value = value * 16 + (digit < 0 ? 0 : digit);
    }
    pos_ += 4;
    if (!valid) return fail_here(Code::invalid_escape);
    out = static_cast<std::uint16_t>(value);
    return true;
}

// After "\u": one code point, a surrogate pair written as two escapes.
bool Cursor::parse_unicode_escape(std::uint32_t& code_point) {
    std::uint16_t first = 0;
    if (!decode_hex_escape(first)) return false;
    if (first >= 0xDC00 && first <= 0xDFFF) return fail_here(Code::lone_trailing_surrogate);
    if (first < 0xD800 || first > 0xDBFF) {
        code_point = first;
        return true;
    }
    for (const char expected : {'\\', 'u'}) {
        if (pos_ == end_) return fail_here(Code::eof_string);
        if (*pos_++ != expected) return fail_here(Code::unexpected_end_of_hex_escape);
    }
    std::uint16_t second = 0;
    if (!decode_hex_escape(second)) return false;
    if (second < 0xDC00 || second > 0xDFFF) return fail_here(Code::lone_leading_surrogate);
    code_point = 0x10000 + ((static_cast<std::uint32_t>(first) - 0xD800) << 10) +
                 (static_cast<std::uint32_t>(second) - 0xDC00);
    return true;
}

// After the opening quotation mark of a string that is skipped: checked as parse_string checks
// it, not decoded. Escapes are ASCII and stand for whole characters, so the text as written
// is UTF-8 exactly when the decoded text is.
bool Cursor::ignore_string() {
    const char* const start = pos_;
    bool non_ascii = false;
    for (;;) {
        pos_ = scan_to_string_special(pos_, end_, non_ascii);
        if (pos_ == end_) return fail_here(Code::eof_string);
        const char byte = *pos_++;
        if (byte == '"') return !non_ascii || check_skipped_text(start);
        if (byte != '\\') return fail_here(Code::control_character);
        if (!parse_escape(false)) return false;
    }
}

// The text of a skipped string from `start` to its closing quotation mark, just consumed.
bool Cursor::check_skipped_text(const char* start) {
    const std::string_view text(start, static_cast<std::size_t>(pos_ - 1 - start));
    return zemvari::text::is_valid_utf8(text) || fail_here(Code::invalid_unicode_code_point);
}

}  // namespace zemvari::json
