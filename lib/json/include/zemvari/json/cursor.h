#pragma once
// One strict, forward-only pass over a JSON text. Record readers (schema.h) ask it for the
// tokens they expect, in order; the cursor checks the syntax and words every fault.
//
// Every call that can fail records the first fault and returns false (or Step::fault,
// NullCheck::fault). After a fault the cursor must not be asked for anything but error().

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "zemvari/json/field_index.h"
#include "zemvari/json/read_error.h"

namespace zemvari::json {

namespace detail {
enum class SyntaxCode : std::uint8_t;
}

class Cursor {
  public:
    static constexpr int kEnd = -1;

    // Outcome of asking for the next member of an object or element of an array.
    enum class Step { item, end, fault };
    // Outcome of looking for a null where a value may be absent.
    enum class NullCheck { null, value, fault };

    explicit Cursor(std::string_view text) noexcept;

    // Skips whitespace (space, tab, line feed, carriage return) and gives the next byte
    // without consuming it, or kEnd at the end of the text.
    int peek_after_whitespace() noexcept {
        if (pos_ != end_) {
            const auto byte = static_cast<unsigned char>(*pos_);
            if (byte > ' ') return byte;
            // One blank between tokens, as after the colon of pretty output.
            if (byte == ' ' && end_ - pos_ > 1 && static_cast<unsigned char>(pos_[1]) > ' ')
                return static_cast<unsigned char>(*++pos_);
        }
        return peek_past_blanks();
    }
    // Consumes the byte that peek_after_whitespace gave.
    void advance() noexcept { ++pos_; }

    // Scalars. Each skips leading whitespace; a value of another JSON kind fails with
    // "invalid type: {found}, expected {expected}".
    bool read_string(std::string& out, std::string_view expected);
    bool read_bool(bool& out, std::string_view expected);
    bool read_double(double& out, std::string_view expected);
    // Integers written without fraction or exponent, within [min, max]; out of range fails
    // with "invalid value: integer `{}`, expected {expected}".
    bool read_signed(std::int64_t& out, std::int64_t min, std::int64_t max,
                     std::string_view expected);
    bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected);

    // Consumes a null when one stands next; NullCheck::value leaves the value unread.
    NullCheck take_null() {
        if (peek_after_whitespace() != 'n') return NullCheck::value;
        return take_null_literal();
    }

    // Containers. open_* consume the opening bracket or fail with an invalid type.
    bool open_object(std::string_view expected);
    bool open_array(std::string_view expected);
    // The next member name of an open object; `key` stays valid until the cursor reads the
    // next string. `first` is the caller's flag, true before the first item of each container.
    Step next_member(bool& first, std::string_view& key);
    // Like next_member, for a record described by `index`: `field` is the member whose name
    // stands next, or FieldIndex::kNoField when the caller must look `key` up itself.
    Step next_member(bool& first, const FieldIndex& index, std::size_t& field,
                     std::string_view& key);
    bool member_colon() {
        if (pos_ != end_ && *pos_ == ':') {
            ++pos_;
            return true;
        }
        return member_colon_past_blanks();
    }
    Step next_element(bool& first);
    bool close_object();
    bool close_array();

    // Consumes one well-formed value of any kind and depth, without recursion; its strings
    // and member names are checked as the ones read are.
    bool skip_value();
    // Only whitespace may follow the root value.
    bool finish();

    // Faults raised by record readers. fail_at_close words a record-level fault ("missing
    // field", "invalid length") and places it past the whitespace and the record's closing
    // byte when that stands next; fail_at_member_name places one ("duplicate field") at the
    // closing quotation mark of the member name just read, whatever follows it.
    bool fail_missing_value();
    bool fail_invalid_type(std::string_view expected);
    bool fail_at_close(std::string message, char closing);
    bool fail_at_member_name(std::string message) { return fail_data(std::move(message)); }

    bool failed() const noexcept { return failed_; }
    ReadError error() const;

  private:
    using Code = detail::SyntaxCode;

    // A number as the text wrote it. An integer (no fraction, no exponent) keeps its sign and
    // magnitude, whatever its size; any other number is the nearest double.
    struct Number {
        enum class Kind { integer, floating } kind = Kind::integer;
        bool negative = false;
        bool fits = true;  // the magnitude fits 64 bits
        std::uint64_t magnitude = 0;
        double float_value = 0;
        std::string_view token;
    };

    int peek_past_blanks() noexcept;
    bool member_colon_past_blanks();
    Step step_to_member_name(bool& first);
    bool open(char bracket, std::string_view expected);
    Step step_to_item(bool& first, char closing, int& next);
    NullCheck take_null_literal();
    bool fail(ErrorCategory category, std::string message, const char* at);
    bool fail_here(Code code);
    bool fail_peek(Code code);
    bool fail_data(std::string message) {
        return fail(ErrorCategory::data, std::move(message), pos_);
    }

    bool parse_literal_rest(char first);
    bool parse_number(bool positive, Number& out);
    bool parse_float_rest(bool positive, Number& out, const char* token, const char* integer,
                          std::uint64_t digits);
    bool parse_string(std::string_view& out);
    bool parse_escape(bool decode);
    bool parse_unicode_escape(std::uint32_t& code_point);
    bool decode_hex_escape(std::uint16_t& out);
    bool ignore_string();
    bool check_skipped_text(const char* start);
    bool ignore_number();
    bool read_number(Number& out, std::string_view expected);
    bool to_double(Number& number, bool large);
    bool fail_number_kind(const Number& number, std::string_view expected);
    std::string found_number(const Number& number) const;

    const char* begin_;
    const char* pos_;
    const char* end_;
    std::string scratch_;     // decoded text of a string that holds escapes
    std::string skip_stack_;  // open brackets while skipping a value
    bool failed_ = false;
    ErrorCategory error_category_ = ErrorCategory::syntax;
    std::string error_message_;
    std::size_t error_offset_ = 0;
};

}  // namespace zemvari::json
