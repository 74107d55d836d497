/*
 * Walks a JSON text with one position pointer, taking literals, brackets, commas and names and
 * turning a mismatch into a recorded fault. A container is read by opening it, stepping to each
 * item until Step::end, and then closing it; the end step leaves the closing bracket unread for
 * the close call. Faults are kept as a category, a message and a byte offset, and the bool or Step
 * result tells the caller to stop. Line and column are worked out only when error is called.
 */
#include "zemvari/json/cursor.h"

#include <fmt/format.h>

#include <algorithm>

#include "found_value.h"
#include "syntax_code.h"
#include "text_scan.h"

namespace zemvari::json {

namespace {

// The text views a string literal, so it stays valid after describe returns.
struct CodeInfo {
    ErrorCategory category;
    std::string_view text;
};

CodeInfo describe(detail::SyntaxCode code);

}  // namespace

// Only pointers are kept, so the text must outlive the cursor.
Cursor::Cursor(std::string_view text) noexcept
    : begin_(text.data()), pos_(text.data()), end_(text.data() + text.size()) {}

int Cursor::peek_past_blanks() noexcept {
    pos_ = skip_whitespace(pos_, end_);
    // The cast keeps bytes from 0x80 up from turning negative where char is signed.
    return pos_ == end_ ? kEnd : static_cast<unsigned char>(*pos_);
}

// ---------------------------------------------------------------------------------------------
// Faults

bool Cursor::fail(ErrorCategory category, std::string message, const char* at) {
    // A second call would overwrite the first fault, so callers return as soon as one is recorded.
    // The constant false result lets them write `return fail(...)`.
    failed_ = true;
    error_category_ = category;
    error_message_ = std::move(message);
    error_offset_ = static_cast<std::size_t>(at - begin_);
    return false;
}

// For a fault found after the offending byte was taken: pos_ already counts it.
bool Cursor::fail_here(Code code) {
    const CodeInfo info = describe(code);
    return fail(info.category, std::string(info.text), pos_);
}

// For a fault at a byte that was only looked at. The offset counts that byte as read, so a lone
// `x` is reported at column 1; at the end of the text there is no byte to add.
bool Cursor::fail_peek(Code code) {
    const CodeInfo info = describe(code);
    return fail(info.category, std::string(info.text), pos_ == end_ ? pos_ : pos_ + 1);
}

bool Cursor::fail_missing_value() {
    return fail_peek(Code::eof_value);
}

bool Cursor::fail_at_close(std::string message, char closing) {
    // Takes the closing bracket when it comes next, so that the position is past the container
    // when the fault is raised.
    if (peek_after_whitespace() == static_cast<unsigned char>(closing)) advance();
    return fail_data(std::move(message));
}

// Reads the scalar it found so that the message can name it, as in "invalid type: null, expected
// ...". A scalar that is itself malformed gives its own fault instead. Arrays and objects are
// named from their bracket alone and not read.
bool Cursor::fail_invalid_type(std::string_view expected) {
    std::string found;
    // The end of the text is mapped to 0, which has no case and so ends in expected_value.
    switch (pos_ == end_ ? 0 : static_cast<unsigned char>(*pos_)) {
        case 'n':
        case 't':
        case 'f': {
            const char first = *pos_;
            advance();
            if (!parse_literal_rest(first)) return false;
            found = first == 'n' ? "null" : first == 't' ? "boolean `true`" : "boolean `false`";
            break;
        }
        case '-': {
            // The minus sign is taken here, while a leading digit is left for parse_number to
            // read.
            advance();
            Number number;
            if (!parse_number(false, number)) return false;
            found = found_number(number);
            break;
        }
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': {
            Number number;
            if (!parse_number(true, number)) return false;
            found = found_number(number);
            break;
        }
        case '"': {
            advance();
            std::string_view text;
            if (!parse_string(text)) return false;
            found = found_string(text);
            break;
        }
        case '[':
            found = "sequence";
            break;
        case '{':
            found = "map";
            break;
        default:
            return fail_peek(Code::expected_value);
    }
    return fail_data(fmt::format("invalid type: {}, expected {}", found, expected));
}

ReadError Cursor::error() const {
    const std::string_view read(begin_, error_offset_);
    const std::size_t last_break = read.rfind('\n');
    const std::size_t line_start = last_break == std::string_view::npos ? 0 : last_break + 1;
    ReadError error;
    error.category = error_category_;
    error.message = error_message_;
    error.line =
        1 + static_cast<std::size_t>(std::count(read.begin(), read.begin() + line_start, '\n'));
    error.column = error_offset_ - line_start;
    return error;
}

std::string ReadError::text() const {
    return fmt::format("{} at line {} column {}", message, line, column);
}

// After the first letter of null, true or false: the rest of that word.
bool Cursor::parse_literal_rest(char first) {
    // Any letter other than n or t is treated as f, so the caller must have checked it.
    const std::string_view rest = first == 'n' ? "ull" : first == 't' ? "rue" : "alse";
    for (const char expected : rest) {
        if (pos_ == end_) return fail_here(Code::eof_value);
        // The position moves before the comparison, so the wrong byte is counted: `nulx` fails at
        // column 4. What follows a complete word is not looked at; in `nullx` the `x` is left for
        // the next step.
        if (*pos_++ != expected) return fail_here(Code::expected_ident);
    }
    return true;
}

bool Cursor::read_bool(bool& out, std::string_view expected) {
    const int next = peek_after_whitespace();
    if (next == 't' || next == 'f') {
        advance();
        // Set before the rest of the word is checked, so out may have changed even when the result
        // is false.
        out = next == 't';
        return parse_literal_rest(static_cast<char>(next));
    }
    if (next == kEnd) return fail_missing_value();
    return fail_invalid_type(expected);
}

Cursor::NullCheck Cursor::take_null_literal() {
    // The cursor must stand on the `n`; this is not checked here.
    advance();
    return parse_literal_rest('n') ? NullCheck::null : NullCheck::fault;
}

// ---------------------------------------------------------------------------------------------
// Containers

bool Cursor::open(char bracket, std::string_view expected) {
    const int next = peek_after_whitespace();
    if (next == bracket) {
        advance();
        return true;
    }
    return next == kEnd ? fail_missing_value() : fail_invalid_type(expected);
}

bool Cursor::open_object(std::string_view expected) {
    return open('{', expected);
}

bool Cursor::open_array(std::string_view expected) {
    return open('[', expected);
}

// Past the comma before the next item of an open container, or at its closing bracket.
// Gives the byte that starts the item, the closing bracket (Step::end), or a fault.
Cursor::Step Cursor::step_to_item(bool& first, char closing, int& next) {
    // The caller starts with first set to true and passes the same variable for each item of one
    // container. It turns false at the first item, and from then on a comma is required: `[1 2]`
    // fails with expected_list_comma_or_end.
    const bool in_object = closing == '}';
    next = peek_after_whitespace();
    if (next == closing) return Step::end;
    // A comma before the first item is not taken. For `[,1]` the step gives an item starting with
    // `,`, which the reader of the value has to refuse; in an object the check for a quotation
    // mark does so.
    if (next == ',' && !first) {
        advance();
        next = peek_after_whitespace();
    } else if (next == kEnd) {
        fail_peek(in_object ? Code::eof_object : Code::eof_list);
        return Step::fault;
    } else if (first) {
        first = false;
    } else {
        fail_peek(in_object ? Code::expected_object_comma_or_end
                            : Code::expected_list_comma_or_end);
        return Step::fault;
    }
    // Can only hold after a comma, since both cases were handled before it: `[1,]` is a trailing
    // comma, and a text that ends after the comma lacks a value.
    if (next == closing || next == kEnd) {
        fail_peek(next == kEnd ? Code::eof_value : Code::trailing_comma);
        return Step::fault;
    }
    return Step::item;
}

// Past the opening quotation mark of the next member name, or at the closing brace.
Cursor::Step Cursor::step_to_member_name(bool& first) {
    int next = 0;
    const Step step = step_to_item(first, '}', next);
    if (step != Step::item) return step;
    if (next != '"') {
        fail_peek(Code::key_must_be_a_string);
        return Step::fault;
    }
    advance();
    return Step::item;
}

Cursor::Step Cursor::next_member(bool& first, std::string_view& key) {
    const Step step = step_to_member_name(first);
    if (step != Step::item) return step;
    return parse_string(key) ? Step::item : Step::fault;
}

// Tries to match the name against the index straight from the text and falls back to parse_string.
// On the fallback, field is kNoField even for a name the index may hold, because the quick match
// is not tried when fewer than kQuickName bytes are left. It therefore does not prove that the
// name is unknown; key has to be checked.
Cursor::Step Cursor::next_member(bool& first, const FieldIndex& index, std::size_t& field,
                                 std::string_view& key) {
    const Step step = step_to_member_name(first);
    if (step != Step::item) return step;
    if (end_ - pos_ >= static_cast<std::ptrdiff_t>(FieldIndex::kQuickName)) {
        std::size_t length = 0;
        field = match_quoted_name(index, pos_, length);
        if (field != FieldIndex::kNoField) {
            // The matched length includes the closing quotation mark. For `id"` it is 3: the key
            // is the first 2 bytes, and the position moves past all 3.
            key = std::string_view(pos_, length - 1);
            pos_ += length;
            return Step::item;
        }
    }
    field = FieldIndex::kNoField;
    return parse_string(key) ? Step::item : Step::fault;
}

Cursor::Step Cursor::next_element(bool& first) {
    int next = 0;
    // The starting byte is dropped; it has not been taken, so the reader of the element sees it
    // again.
    return step_to_item(first, ']', next);
}

bool Cursor::member_colon_past_blanks() {
    const int next = peek_after_whitespace();
    if (next == ':') {
        advance();
        return true;
    }
    return fail_peek(next == kEnd ? Code::eof_object : Code::expected_colon);
}

bool Cursor::close_object() {
    const int next = peek_after_whitespace();
    if (next == '}') {
        advance();
        return true;
    }
    if (next == kEnd) return fail_peek(Code::eof_object);
    // The comma itself is reported, without a look at what follows it.
    return fail_peek(next == ',' ? Code::trailing_comma : Code::trailing_characters);
}

bool Cursor::close_array() {
    const int next = peek_after_whitespace();
    if (next == ']') {
        advance();
        return true;
    }
    if (next == kEnd) return fail_peek(Code::eof_list);
    if (next == ',') {
        // Looks behind the comma to tell two faults apart: in `[1,]` it is a trailing comma, while
        // in `[1,2]`, closed after one element, the 2 is trailing characters.
        advance();
        return fail_peek(peek_after_whitespace() == ']' ? Code::trailing_comma
                                                        : Code::trailing_characters);
    }
    return fail_peek(Code::trailing_characters);
}

bool Cursor::finish() {
    // Blanks after the value are allowed; anything else is a fault, and the false from fail_peek
    // becomes the result.
    return peek_after_whitespace() == kEnd || fail_peek(Code::trailing_characters);
}

namespace {

CodeInfo describe(detail::SyntaxCode code) {
    using C = detail::SyntaxCode;
    using E = ErrorCategory;
    // Without a default, a compiler can warn about an enumerator that has no case; the return
    // after the switch covers values outside the list.
    switch (code) {
        case C::eof_list:
            return {E::eof, "EOF while parsing a list"};
        case C::eof_object:
            return {E::eof, "EOF while parsing an object"};
        case C::eof_string:
            return {E::eof, "EOF while parsing a string"};
        case C::eof_value:
            return {E::eof, "EOF while parsing a value"};
        case C::expected_colon:
            return {E::syntax, "expected `:`"};
        case C::expected_list_comma_or_end:
            return {E::syntax, "expected `,` or `]`"};
        case C::expected_object_comma_or_end:
            return {E::syntax, "expected `,` or `}`"};
        case C::expected_ident:
            return {E::syntax, "expected ident"};
        case C::expected_value:
            return {E::syntax, "expected value"};
        case C::invalid_escape:
            return {E::syntax, "invalid escape"};
        case C::invalid_number:
            return {E::syntax, "invalid number"};
        case C::number_out_of_range:
            return {E::syntax, "number out of range"};
        case C::invalid_unicode_code_point:
            return {E::syntax, "invalid unicode code point"};
        case C::control_character:
            return {E::syntax, "control character (\\u0000-\\u001F) found while parsing a string"};
        case C::key_must_be_a_string:
            return {E::syntax, "key must be a string"};
        case C::lone_leading_surrogate:
            return {E::syntax, "lone leading surrogate in hex escape"};
        case C::lone_trailing_surrogate:
            return {E::syntax, "lone trailing surrogate in hex escape"};
        case C::trailing_comma:
            return {E::syntax, "trailing comma"};
        case C::trailing_characters:
            return {E::syntax, "trailing characters"};
        case C::unexpected_end_of_hex_escape:
            return {E::syntax, "unexpected end of hex escape"};
    }
    return {E::syntax, "invalid JSON"};
}

}  // namespace

}  // namespace zemvari::json
