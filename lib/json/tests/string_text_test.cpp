// The text of a string is checked alike wherever the string stands: in a member the record
// knows, in a member name, or anywhere inside a member that is skipped.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "sample_records.h"
#include "zemvari/json/reader.h"

namespace {

// One string to be tried in each placement. The body is raw text, so its escapes are still
// undecoded. The message is a view and must refer to text that outlives the row, as the constants
// below do.
struct Text {
    std::string name;
    std::string body;          // between the quotation marks, as written in the file
    std::string_view message;  // empty: accepted
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name; otherwise it would
// dump the object's bytes.
void PrintTo(const Text& text, std::ostream* out) {
    *out << text.name;
}

// Where a string can stand, as the text before and after it.
struct Placement {
    std::string name;
    // Ends with the opening quotation mark, so its size is the column of that mark and can be
    // subtracted from a reported column.
    std::string before;
    std::string after;
};

// The first entry must stay the plain known member, because the test uses it as the reference. The
// others that leave name to the surrounding text set it to "a", so an accepted body can't fail for
// a missing member. A body also stands as a member name here, so it must not decode to a known
// name such as name, which would be a duplicate.
const std::vector<Placement>& placements() {
    static const std::vector<Placement> all = {
        {"known member", R"({"name":")", R"("})"},
        {"known member of a nested record", R"({"name":"a","items":[{"label":")", R"("}]})"},
        {"map key", R"({"name":"a","byKey":{")", R"(":{}}})"},
        {"unknown member's name", R"({"name":"a",")", R"(":0})"},
        {"unknown member's value", R"({"name":"a","zz":")", R"("})"},
        {"unknown member of a nested record", R"({"name":"a","items":[{"zz":")", R"("}]})"},
        {"name inside an unknown member", R"({"name":"a","zz":{")", R"(":0}})"},
        {"nested inside an unknown member", R"({"name":"a","zz":[[{"k":[1,")", R"("]}]]})"},
        {"nested name inside an unknown member", R"({"name":"a","zz":[{"k":{")", R"(":null}}]})"},
    };
    return all;
}

constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kLoneLeading = "lone leading surrogate in hex escape";
constexpr std::string_view kLoneTrailing = "lone trailing surrogate in hex escape";
constexpr std::string_view kHexEscapeEnd = "unexpected end of hex escape";

class StringText : public testing::TestWithParam<Text> {};

// The verdict, the message and the place of the fault within the string are the same in
// every placement.
TEST_P(StringText, HasOneVerdictWhereverItStands) {
    const Text& text = GetParam();
    const Placement& known = placements()[0];
    // Read once as the reference for columns. Its own message is checked as well, since the loop
    // begins with the same placement.
    const auto in_known =
        zemvari::json::read<sample::Outer>(known.before + text.body + known.after);
    for (const Placement& placement : placements()) {
        SCOPED_TRACE(placement.name);
        const std::string input = placement.before + text.body + placement.after;
        const auto result = zemvari::json::read<sample::Outer>(input);
        // The error text is evaluated only if the expectation fails, so an accepted row does not
        // ask for an error it lacks.
        if (text.message.empty()) {
            EXPECT_TRUE(result.has_value()) << result.error().text();
            continue;
        }
        // Records the failure and moves on, so the remaining placements are still tried and
        // error() is not called on a success.
        if (result.has_value()) {
            ADD_FAILURE() << "accepted";
            continue;
        }
        EXPECT_EQ(result.error().message, text.message);
        EXPECT_EQ(result.error().category, zemvari::json::ErrorCategory::syntax);
        EXPECT_EQ(result.error().line, 1u);
        // Counted from the first byte inside the quotation marks.
        ASSERT_FALSE(in_known.has_value());
        // Compares distances, not columns. For \xFF the known member has 9 bytes before the body
        // and the fault at 11; as a map key it has 22 before and the fault at 24. Both give 2, the
        // closing quotation mark.
        EXPECT_EQ(result.error().column - placement.before.size(),
                  in_known.error().column - known.before.size());
    }
}

// GoogleTest takes only letters, digits and underscores in these names and needs them unique
// within a suite, so the rows are named to fit.
std::string row_name(const testing::TestParamInfo<Text>& info) {
    return info.param.name;
}

// Includes the edges of the valid ranges: ED 9F BF is U+D7FF, the last code point before the
// surrogates, EE 80 80 is U+E000, the first after them, and F4 8F BF BF is U+10FFFF, the highest.
// Escapes accept hex digits in either case, and a proper surrogate pair counts as one character.
INSTANTIATE_TEST_SUITE_P(
    Accepted, StringText,
    testing::Values(Text{"two_byte", "caf\xC3\xA9", ""}, Text{"three_byte", "\xE2\x82\xAC", ""},
                    Text{"four_byte", "\xF0\x9F\x98\x80", ""},
                    Text{"last_code_point", "\xF4\x8F\xBF\xBF", ""},
                    Text{"before_surrogates", "\xED\x9F\xBF", ""},
                    Text{"after_surrogates", "\xEE\x80\x80", ""},
                    Text{"escaped_pair", R"(\uD83D\uDE00)", ""},
                    Text{"escaped_last_pair", R"(\udbff\udfff)", ""},
                    Text{"escapes_between_sequences", "\xC3\xA9\\n\xE2\x82\xAC\\u00e9\\\"", ""}),
    row_name);

// The string cases of JSONTestSuite whose verdict a parser may choose (i_string_*), by their
// names there, and more of the same kinds.
INSTANTIATE_TEST_SUITE_P(
    InvalidUtf8, StringText,
    testing::Values(
        Text{"invalid_utf_8", "\xFF", kInvalidCodePoint},
        Text{"lone_0x80", "\x80", kInvalidCodePoint},
        Text{"lone_utf8_continuation_byte", "\x81", kInvalidCodePoint},
        Text{"iso_latin_1", "\xE9", kInvalidCodePoint},
        Text{"UTF_8_invalid_sequence", "\xE6\x97\xA5\xD1\x88\xFA", kInvalidCodePoint},
        Text{"overlong_sequence_2_bytes", "\xC0\xAF", kInvalidCodePoint},
        Text{"overlong_C1", "\xC1\xBF", kInvalidCodePoint},
        Text{"overlong_3_bytes", "\xE0\x80\xAF", kInvalidCodePoint},
        Text{"overlong_4_bytes", "\xF0\x80\x80\xAF", kInvalidCodePoint},
        Text{"overlong_sequence_6_bytes", "\xFC\x83\xBF\xBF\xBF\xBF", kInvalidCodePoint},
        Text{"overlong_sequence_6_bytes_null", "\xFC\x80\x80\x80\x80\x80", kInvalidCodePoint},
        Text{"UTF8_surrogate_U_D800", "\xED\xA0\x80", kInvalidCodePoint},
        Text{"UTF8_surrogate_U_DFFF", "\xED\xBF\xBF", kInvalidCodePoint},
        Text{"UTF8_surrogate_pair", "\xED\xA0\xBD\xED\xB8\x80", kInvalidCodePoint},
        Text{"truncated_utf_8", "\xE0\xFF", kInvalidCodePoint},
        Text{"truncated_2_bytes", "ab\xC3", kInvalidCodePoint},
        Text{"truncated_4_bytes", "\xF0\x9F\x98", kInvalidCodePoint},
        Text{"truncated_before_escape", "\xC3\\n\xA9", kInvalidCodePoint},
        Text{"not_in_unicode_range", "\xF4\xBF\xBF\xBF", kInvalidCodePoint},
        Text{"above_U_10FFFF", "\xF4\x90\x80\x80", kInvalidCodePoint},
        Text{"lead_F5", "\xF5\x80\x80\x80", kInvalidCodePoint},
        Text{"lead_F8", "\xF8\x88\x80\x80\x80", kInvalidCodePoint},
        Text{"long_valid_text_then_0xFF", "valid text longer than sixteen bytes \xC3\xA9 then \xFF",
             kInvalidCodePoint}),
    row_name);

INSTANTIATE_TEST_SUITE_P(
    LoneSurrogateEscapes, StringText,
    testing::Values(Text{"lone_second_surrogate", R"(\uDFAA)", kLoneTrailing},
                    Text{"trailing_DC00", R"(a\udc00b)", kLoneTrailing},
                    Text{"incomplete_surrogate_pair", R"(\uDd1ea)", kLoneTrailing},
                    Text{"inverted_surrogates_U_1D11E", R"(\uDd1e\uD834)", kLoneTrailing},
                    Text{"1st_valid_surrogate_2nd_invalid", R"(\uD888\u1234)", kLoneLeading},
                    Text{"leading_then_leading", R"(\uD800\uDBFF)", kLoneLeading},
                    Text{"1st_surrogate_but_2nd_missing", R"(\uDADA)", kHexEscapeEnd},
                    Text{"invalid_lonely_surrogate", R"(\ud800)", kHexEscapeEnd},
                    Text{"invalid_surrogate", R"(\ud800abc)", kHexEscapeEnd},
                    Text{"incomplete_surrogate_and_escape_valid", R"(\uD800\n)", kHexEscapeEnd},
                    Text{"incomplete_surrogates_escape_valid", R"(\uD800\uD800\n)", kLoneLeading}),
    row_name);

}  // namespace
