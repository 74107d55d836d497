// Skipping a value of any depth without recursion.

#include "syntax_code.h"
#include "text_scan.h"
#include "zemvari/json/cursor.h"

namespace zemvari::json {

// One well-formed value of any kind. The open brackets live in skip_stack_, so each level
// of depth costs one byte there, never a stack frame.
bool Cursor::skip_value() {
    skip_stack_.clear();
    for (;;) {
        // A value starts here: a scalar is consumed, a bracket opens a level.
        const int next = peek_after_whitespace();
        bool opened = false;
        switch (next) {
            case kEnd:
                return fail_peek(Code::eof_value);
            case 'n':
            case 't':
            case 'f':
                advance();
                if (!parse_literal_rest(static_cast<char>(next))) return false;
                break;
            case '"':
                advance();
                if (!ignore_string()) return false;
                break;
            case '-':
                advance();
                if (!ignore_number()) return false;
                break;
            case '[':
            case '{':
                advance();
                skip_stack_.push_back(static_cast<char>(next));
                opened = true;
                break;
            default:
                if (!is_digit(next)) return fail_peek(Code::expected_value);
                if (!ignore_number()) return false;
                break;
        }
        if (skip_stack_.empty()) return true;

        // Close every level that ends here; stop at a comma, or at the first value of the
        // level just opened.
        bool after_value = !opened;
        for (;;) {
            const char open = skip_stack_.back();
            const int after = peek_after_whitespace();
            if (after == ',' && after_value) {
                advance();
                break;
            }
            if (after == (open == '[' ? ']' : '}')) {
                advance();
                skip_stack_.pop_back();
                if (skip_stack_.empty()) return true;
                after_value = true;
                continue;
            }
            if (after == kEnd) return fail_peek(open == '[' ? Code::eof_list : Code::eof_object);
            if (after_value)
                return fail_peek(open == '[' ? Code::expected_list_comma_or_end
                                             : Code::expected_object_comma_or_end);
            break;
        }

        // Inside an object, a member name and its colon come before the value.
        if (skip_stack_.back() == '{') {
            const int quote = peek_after_whitespace();
            if (quote != '"')
                return fail_peek(quote == kEnd ? Code::eof_object : Code::key_must_be_a_string);
            advance();
            if (!ignore_string()) return false;
            const int colon = peek_after_whitespace();
            if (colon != ':')
                return fail_peek(colon == kEnd ? Code::eof_object : Code::expected_colon);
            advance();
        }
    }
}

}  // namespace zemvari::json
