// Records read by their member tables: forms, member rules, value checks and skipping.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>

#include "sample_records.h"
#include "zemvari/json/reader.h"
#include "zemvari/json/writer.h"

namespace {

using zemvari::json::ErrorCategory;
using zemvari::json::read;

// A document that must be refused and the full error text for it, so message and position are
// checked by one comparison.
struct Refusal {
    std::string input;
    std::string text;  // message and position
};

class RecordRefusal : public testing::TestWithParam<Refusal> {};

// Every row must be in the data category, even those with broken text after the fault, such as []
// ) or a repeated name with no colon: the first fault met decides.
TEST_P(RecordRefusal, NamesTheFaultAtItsPosition) {
    const auto result = read<sample::Outer>(GetParam().input);
    ASSERT_FALSE(result.has_value()) << GetParam().input;
    EXPECT_EQ(result.error().text(), GetParam().text);
    EXPECT_EQ(result.error().category, ErrorCategory::data);
}

// A missing member is known only when the object closes, so {"ratio":1} fails at its brace, byte
// 11. A repeated name is refused before its colon is looked for, which is why "name"} reports the
// duplicate rather than the absent colon. Duplicates are tracked for each record by itself: name
// may be followed by a whole nested record and still be caught. An array too short to fill name is
// reported at its closing bracket.
INSTANTIATE_TEST_SUITE_P(
    Members, RecordRefusal,
    testing::Values(
        Refusal{R"({"ratio":1})", "missing field `name` at line 1 column 11"},
        Refusal{R"({"name":"a","items":[{}],"name":"b"})",
                "duplicate field `name` at line 1 column 31"},
        // At the repeated name's closing quotation mark, whatever follows it.
        Refusal{R"({"name":"a","name" :"b"})", "duplicate field `name` at line 1 column 18"},
        Refusal{"{\"name\":\"a\",\"name\"\t:\"b\"}", "duplicate field `name` at line 1 column 18"},
        Refusal{"{\"name\":\"a\",\n\"name\"\n:\"b\"}", "duplicate field `name` at line 2 column 6"},
        Refusal{R"({"name":"a","name"})", "duplicate field `name` at line 1 column 18"},
        Refusal{R"({"name":"a","name" })", "duplicate field `name` at line 1 column 18"},
        Refusal{R"({"name":"a","extra":{"count":1,"count":2}})",
                "duplicate field `count` at line 1 column 38"},
        Refusal{R"([])",
                "invalid length 0, expected struct Outer with 7 elements at line 1 column 2"},
        Refusal{R"([] )",
                "invalid length 0, expected struct Outer with 7 elements at line 1 column 2"},
        Refusal{R"(["a",[]])", "invalid type: sequence, expected f64 at line 1 column 5"},
        Refusal{R"({"name":"a","items":[["x"]]})",
                "invalid type: string \"x\", expected i64 at line 1 column 25"},
        Refusal{R"(5)", "invalid type: integer `5`, expected struct Outer at line 1 column 1"},
        Refusal{R"("x\n")",
                "invalid type: string \"x\\n\", expected struct Outer at line 1 column 5"}));

// Scalars are reported at their last byte, containers one byte before their opening bracket: null
// in {"name":null} ends at 12, while the {} given for items opens at 21 and is reported at 20. An
// integer outside the range is an invalid value; a number with a fraction or exponent is an
// invalid type even when whole, so 1e3 is refused for u32 and shown as 1000.0. Integers beyond 64
// bits keep their digits in the message.
INSTANTIATE_TEST_SUITE_P(
    Values, RecordRefusal,
    testing::Values(
        Refusal{R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
        Refusal{R"({"name":"a","on":null})",
                "invalid type: null, expected a boolean at line 1 column 21"},
        Refusal{R"({"name":"a","on":"true"})",
                R"(invalid type: string "true", expected a boolean at line 1 column 23)"},
        Refusal{R"({"name":"a","ratio":true})",
                "invalid type: boolean `true`, expected f64 at line 1 column 24"},
        Refusal{R"({"name":"a","items":{}})",
                "invalid type: map, expected a sequence at line 1 column 20"},
        Refusal{R"({"name":"a","items":null})",
                "invalid type: null, expected a sequence at line 1 column 24"},
        Refusal{R"({"name":"a","byKey":[]})",
                "invalid type: sequence, expected a map at line 1 column 20"},
        Refusal{R"({"name":"a","limit":-1})",
                "invalid value: integer `-1`, expected u32 at line 1 column 22"},
        Refusal{R"({"name":"a","limit":4294967296})",
                "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
        Refusal{R"({"name":"a","limit":1.0})",
                "invalid type: floating point `1.0`, expected u32 at line 1 column 23"},
        Refusal{R"({"name":"a","limit":1e3})",
                "invalid type: floating point `1000.0`, expected u32 at line 1 column 23"},
        Refusal{R"({"name":"a","limit":18446744073709551616})",
                "invalid value: integer `18446744073709551616`, expected u32 at line 1 column 40"},
        Refusal{R"({"name":"a","items":[{"count":9223372036854775808}]})",
                "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 49"},
        Refusal{R"({"name":"a","items":[{"count":-9223372036854775809}]})",
                "invalid value: integer `-9223372036854775809`, expected i64 at line 1 column 50"},
        Refusal{R"({"name":"a","items":[{"count":12.5}]})",
                "invalid type: floating point `12.5`, expected i64 at line 1 column 34"}));

// The values of an array fill the members by position. It may stop early once the required ones
// are filled: ["n", 2, 3] sets name, ratio and limit and leaves the other four at their defaults.
// The integer 2 is accepted for the double.
TEST(RecordForms, ArrayFormFillsPositionsInDeclaredOrder) {
    const auto short_form = read<sample::Outer>(R"(["n", 2, 3])");
    ASSERT_TRUE(short_form.has_value()) << short_form.error().text();
    sample::Outer expected;
    expected.name = "n";
    expected.ratio = 2;
    expected.limit = 3;
    EXPECT_EQ(*short_form, expected);

    // Nested records take array form as well, in a vector, as map values and in an optional.
    const auto full = read<sample::Outer>(R"(["n",0.5,null,true,[[1,"x"]],{"k":[2]},[3]])");
    ASSERT_TRUE(full.has_value()) << full.error().text();
    EXPECT_TRUE(full->on);
    EXPECT_EQ(full->items, (std::vector<sample::Inner>{{1, "x"}}));
    EXPECT_EQ(full->by_key.at("k").count, 2);
    EXPECT_EQ(full->extra, (sample::Inner{3, std::nullopt}));
}

TEST(RecordForms, ArrayFormRefusesMoreValuesThanMembers) {
    // With both members filled, a comma followed by another value is refused at that value's first
    // byte, 10, and the value is not read.
    const auto extra = read<sample::Pair>(R"(["a","b","c"])");
    ASSERT_FALSE(extra.has_value());
    EXPECT_EQ(extra.error().text(), "trailing characters at line 1 column 10");
    // A comma followed by the closing bracket gets its own message, reported at the bracket, byte
    // 11, past the space.
    const auto comma = read<sample::Pair>(R"(["a","b", ])");
    ASSERT_FALSE(comma.has_value());
    EXPECT_EQ(comma.error().text(), "trailing comma at line 1 column 11");
    // Both members of Pair are required, so one value is too few.
    const auto one = read<sample::Pair>(R"(["a"])");
    ASSERT_FALSE(one.has_value());
    EXPECT_EQ(one.error().text(),
              "invalid length 1, expected struct Pair with 2 elements at line 1 column 5");
}

// An absent member leaves its initial value in place, and null empties an optional. An object
// given for extra makes the optional hold a record even though that object sets nothing: the
// result is a default Inner, not none.
TEST(RecordMembers, AbsentAndNullOptionalsAreNoneAndDefaultsStay) {
    const auto result = read<sample::Outer>(R"({"name":"n","limit":null,"extra":{"label":null}})");
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(result->limit, std::nullopt);
    EXPECT_EQ(result->ratio, 0);
    EXPECT_FALSE(result->on);
    EXPECT_TRUE(result->items.empty());
    EXPECT_EQ(result->extra, (sample::Inner{0, std::nullopt}));
}

// Checks the last accepted values of u32 and i64; the refusals above use the next ones out. -0 is
// accepted as an integer and gives 0.
TEST(RecordMembers, IntegerLimitsAreInclusive) {
    const auto result = read<sample::Outer>(
        R"({"name":"n","limit":4294967295,"items":[[-9223372036854775808],[9223372036854775807],[-0]]})");
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(result->limit, 4294967295u);
    EXPECT_EQ(result->items[0].count, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(result->items[1].count, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(result->items[2].count, 0);
}

// A double takes integers too, rounded to the nearest value when they have more digits than it can
// hold. Too small is not an error: 1e-400 becomes 0, whereas 1e999 is refused as out of range.
TEST(RecordMembers, FloatsAcceptEveryNumberAndTinyOnesBecomeZero) {
    const std::pair<std::string, double> cases[] = {
        {"100", 100.0},
        {"-3", -3.0},
        {"1e21", 1e21},
        {"2.5E-3", 0.0025},
        {"123456789012345678901234567890", 1.2345678901234568e29},
        {"1e-400", 0.0},
        {"0.1", 0.1},
        {"5e-324", 5e-324}};
    for (const auto& [text, value] : cases) {
        const auto result = read<sample::Outer>(R"({"name":"n","ratio":)" + text + "}");
        ASSERT_TRUE(result.has_value()) << text << ": " << result.error().text();
        EXPECT_EQ(result->ratio, value) << text;
    }
    const auto negative_zero = read<sample::Outer>(R"({"name":"n","ratio":-0})");
    ASSERT_TRUE(negative_zero.has_value());
    // The sign has to be asked for, since -0.0 == 0.0 holds.
    EXPECT_TRUE(std::signbit(negative_zero->ratio));
}

// Unknown names are not tracked, so zz may appear twice without a duplicate fault. Matching is
// case-sensitive: Name is unknown and its 1 is skipped, where name would demand a string.
TEST(RecordMembers, UnknownMembersAreSkippedEvenWhenRepeated) {
    const auto result = read<sample::Outer>(
        R"({"zz":{"a":[1,-2.5e3,"\u00e9",true,false,null,{}]},"name":"n","zz":"again","Name":1})");
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(result->name, "n");
}

// The later value replaces the earlier one as a whole instead of being merged into it: the label x
// is gone because the second object has none. Record members differ here, as repeating one is a
// fault.
TEST(RecordMembers, RepeatedMapKeyKeepsTheLaterValue) {
    const auto result = read<sample::Outer>(
        R"({"name":"n","byKey":{"w":{"count":1,"label":"x"},"w":{"count":2}}})");
    ASSERT_TRUE(result.has_value()) << result.error().text();
    ASSERT_EQ(result->by_key.size(), 1u);
    EXPECT_EQ(result->by_key.at("w"), (sample::Inner{2, std::nullopt}));
}

// Builds depth containers around leaf; for objects, each level holds one member k.
std::string nested(std::size_t depth, char open, char close, std::string_view leaf) {
    std::string text;
    // Eight bytes a level are enough: an object level takes six, its two braces and the four bytes
    // of "k":.
    text.reserve(depth * 8);
    for (std::size_t i = 0; i < depth; ++i) {
        text.push_back(open);
        if (open == '{') text += R"("k":)";
    }
    text += leaf;
    text.append(depth, close);
    return text;
}

TEST(Skipping, NestsToAnyDepthWithoutRecursion) {
    // A million levels would exhaust a usual call stack if each level took a frame, so this depth
    // fails if skipping becomes recursive. A thousand levels show the plain case first.
    for (const std::size_t depth : {std::size_t{1000}, std::size_t{1000000}}) {
        for (const auto& [open, close, leaf] :
             {std::tuple{'[', ']', "1"}, std::tuple{'{', '}', "[]"}}) {
            const std::string document =
                R"({"name":"n","deep":)" + nested(depth, open, close, leaf) + "}";
            const auto result = read<sample::Outer>(document);
            ASSERT_TRUE(result.has_value()) << depth << ": " << result.error().text();
        }
    }
}

// The fault names the innermost open container, a list, although the outer object is open as well.
// The document is one line, so the column at its end equals its size.
TEST(Skipping, AnUnclosedDeepValueIsAnEofFault) {
    const std::string document = R"({"name":"n","deep":)" + std::string(1000000, '[');
    const auto result = read<sample::Outer>(document);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "EOF while parsing a list");
    EXPECT_EQ(result.error().column, document.size());
}

// The values are those most easily lost on the way: a raw control character, quotation marks, a
// backslash, the smallest integer, a float in exponent form and an empty map key. A limit of 0 and
// an empty label must come back as present, distinct from none. The comparison covers all members
// through the defaulted operator==.
TEST(RoundTrip, WrittenRecordsReadBackEqual) {
    sample::Outer outer;
    outer.name = "tab\there \"quoted\" caf\xC3\xA9 \x01";
    outer.ratio = -1.5e-7;
    outer.limit = 0;
    outer.on = true;
    outer.items = {{std::numeric_limits<std::int64_t>::min(), "x"}, {5, std::nullopt}};
    outer.by_key = {{"a", {1, "\\"}}, {"", {2, ""}}};
    outer.extra = sample::Inner{9, "nine"};
    const auto back = read<sample::Outer>(zemvari::json::write(outer));
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, outer);
}

}  // namespace
