// Syntax faults of the strict reader: their texts and the positions they are reported at.

#include <gtest/gtest.h>

#include <string>

#include "sample_records.h"
#include "zemvari/json/reader.h"

namespace {

using zemvari::json::ErrorCategory;

// One row of the fault tables. Lines count from 1. A column is the number of bytes of that line
// taken up to the fault, so it names the offending byte when there is one, the last byte read at
// an early end, and 0 for empty input. Bytes count, not characters: three bytes of bad UTF-8 move
// the column by three.
struct Fault {
    std::string input;
    std::string message;
    std::size_t line;
    std::size_t column;
    ErrorCategory category;
};

constexpr auto kSyntax = ErrorCategory::syntax;
constexpr auto kEof = ErrorCategory::eof;
// Stands for a value that is well-formed JSON but has the wrong type for its member, in contrast
// to broken text.
constexpr auto kData = ErrorCategory::data;

class SyntaxFault : public testing::TestWithParam<Fault> {};

// The fatal assertion ends the row before error() is asked of a result that holds a record. The
// four comparisons after it are non-fatal, so one run shows each part that differs. The input is
// streamed each time to tell which row failed.
TEST_P(SyntaxFault, IsReportedWithItsPosition) {
    const Fault& fault = GetParam();
    const auto result = zemvari::json::read<sample::Outer>(fault.input);
    ASSERT_FALSE(result.has_value()) << fault.input;
    EXPECT_EQ(result.error().message, fault.message) << fault.input;
    EXPECT_EQ(result.error().line, fault.line) << fault.input;
    EXPECT_EQ(result.error().column, fault.column) << fault.input;
    EXPECT_EQ(result.error().category, fault.category) << fault.input;
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, SyntaxFault,
    testing::Values(Fault{"", "EOF while parsing a value", 1, 0, kEof},
                    Fault{"\xEF\xBB\xBF{}", "expected value", 1, 1, kSyntax},
                    Fault{"nul", "EOF while parsing a value", 1, 3, kEof},
                    Fault{"{", "EOF while parsing an object", 1, 1, kEof},
                    Fault{R"({"name")", "EOF while parsing an object", 1, 7, kEof},
                    Fault{R"({"name" 1})", "expected `:`", 1, 9, kSyntax},
                    Fault{R"({"name":)", "EOF while parsing a value", 1, 8, kEof},
                    Fault{R"({"name":"a")", "EOF while parsing an object", 1, 11, kEof},
                    Fault{R"({"name":"a",})", "trailing comma", 1, 13, kSyntax},
                    Fault{R"({"name":"a" "b"})", "expected `,` or `}`", 1, 13, kSyntax},
                    Fault{R"({1:2})", "key must be a string", 1, 2, kSyntax},
                    Fault{R"({"name":"a"} x)", "trailing characters", 1, 14, kSyntax},
                    Fault{R"({"name":tru})", "expected ident", 1, 12, kSyntax},
                    Fault{R"(["a")", "EOF while parsing a list", 1, 4, kEof},
                    Fault{"{\n  \"name\": 5\n}", "invalid type: integer `5`, expected a string", 2,
                          11, kData}));

INSTANTIATE_TEST_SUITE_P(
    Strings, SyntaxFault,
    testing::Values(
        Fault{R"({"name":"abc)", "EOF while parsing a string", 1, 12, kEof},
        Fault{R"({"name":"a\x"})", "invalid escape", 1, 12, kSyntax},
        Fault{"{\"name\":\"a\tb\"}",
              "control character (\\u0000-\\u001F) found while parsing a string", 1, 11, kSyntax},
        Fault{R"({"name":"\ud800"})", "unexpected end of hex escape", 1, 16, kSyntax},
        Fault{R"({"name":"\udc00"})", "lone trailing surrogate in hex escape", 1, 15, kSyntax},
        Fault{R"({"name":"\ud800\u0041"})", "lone leading surrogate in hex escape", 1, 21, kSyntax},
        Fault{R"({"name":"\u12"})", "invalid escape", 1, 15, kSyntax},
        Fault{R"({"name":"\u12)", "EOF while parsing a string", 1, 13, kEof},
        Fault{"{\"name\":\"\xFF\"}", "invalid unicode code point", 1, 11, kSyntax},
        Fault{"{\"name\":\"\xED\xA0\x80\"}", "invalid unicode code point", 1, 13, kSyntax},
        Fault{"{\"na\xC0\xAE\":1}", "invalid unicode code point", 1, 7, kSyntax}));

// A malformed number is reported at the first byte that can't continue it: in 01 that is the 1,
// byte 11, since a leading zero must stand alone. When input ends where a digit is due, the fault
// is eof instead. Range is a separate matter: 1e999 is well-formed, and its fault falls on its
// last digit, byte 14.
INSTANTIATE_TEST_SUITE_P(
    Numbers, SyntaxFault,
    testing::Values(Fault{R"({"ratio":01})", "invalid number", 1, 11, kSyntax},
                    Fault{R"({"ratio":1.})", "invalid number", 1, 12, kSyntax},
                    Fault{R"({"ratio":1.)", "EOF while parsing a value", 1, 11, kEof},
                    Fault{R"({"ratio":-})", "invalid number", 1, 11, kSyntax},
                    Fault{R"({"ratio":-)", "EOF while parsing a value", 1, 10, kEof},
                    Fault{R"({"ratio":1e})", "invalid number", 1, 12, kSyntax},
                    Fault{R"({"ratio":1e999})", "number out of range", 1, 14, kSyntax},
                    Fault{R"({"ratio":-1.5e308999})", "number out of range", 1, 20, kSyntax},
                    Fault{R"({"ratio":1e99999999999})", "number out of range", 1, 21, kSyntax}));

// Skipped values must be well-formed too.
INSTANTIATE_TEST_SUITE_P(
    SkippedValues, SyntaxFault,
    testing::Values(Fault{R"({"zz":[1,]})", "expected value", 1, 10, kSyntax},
                    Fault{R"({"zz":{"a" 1}})", "expected `:`", 1, 12, kSyntax},
                    Fault{R"({"zz":{"a":1,}})", "key must be a string", 1, 14, kSyntax},
                    Fault{R"({"zz":[1 2]})", "expected `,` or `]`", 1, 10, kSyntax},
                    Fault{R"({"zz":{"a":1 "b":2}})", "expected `,` or `}`", 1, 14, kSyntax},
                    Fault{R"({"zz":[1]]})", "expected `,` or `}`", 1, 10, kSyntax},
                    Fault{R"({"zz":nul})", "expected ident", 1, 10, kSyntax},
                    Fault{R"({"zz":x})", "expected value", 1, 7, kSyntax},
                    Fault{R"({"zz":[)", "EOF while parsing a list", 1, 7, kEof},
                    Fault{R"({"zz":[1)", "EOF while parsing a list", 1, 8, kEof},
                    Fault{R"({"zz":{)", "EOF while parsing an object", 1, 7, kEof},
                    Fault{R"({"zz":"\q"})", "invalid escape", 1, 9, kSyntax},
                    Fault{R"({"zz":"abc)", "EOF while parsing a string", 1, 10, kEof},
                    Fault{R"({"zz":01})", "invalid number", 1, 8, kSyntax},
                    Fault{R"({"zz":1.})", "invalid number", 1, 9, kSyntax},
                    Fault{R"({"zz":-})", "invalid number", 1, 8, kSyntax},
                    Fault{R"({"zz":1e+})", "invalid number", 1, 10, kSyntax}));

// Puts space, tab, carriage return and newline before and after the document, and spaces around
// its tokens. The second item is in array form, so its 2 lands in count, the first declared
// member.
TEST(Reader, AcceptsWhitespaceAroundEveryValue) {
    const auto result = zemvari::json::read<sample::Outer>(
        " \r\n\t{ \"name\" : \"a\" , \"items\" : [ { \"count\" : 1 } , [ 2 ] ] } \r\n\t");
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(result->items.size(), 2u);
    EXPECT_EQ(result->items[1].count, 2);
}

TEST(Reader, DecodesEscapesInValuesAndMemberNames) {
    const auto result =
        zemvari::json::read<sample::Outer>(R"({"n\u0061me":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})");
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(result->name, "\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(Reader, ErrorTextEndsWithThePosition) {
    const auto result = zemvari::json::read<sample::Outer>("{\n\"name\":");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), "EOF while parsing a value at line 2 column 7");
}

}  // namespace
