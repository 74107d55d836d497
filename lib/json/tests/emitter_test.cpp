// The writer's primitives: float layout, string escapes, compact and pretty layouts.

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "sample_records.h"
#include "zemvari/json/emitter.h"
#include "zemvari/json/writer.h"

namespace {

using zemvari::json::format_float;

// A number and the exact text expected for it, which fixes the layout as well as the value.
struct FloatForm {
    double value;
    std::string text;
};

class FloatLayout : public testing::TestWithParam<FloatForm> {};

TEST_P(FloatLayout, IsShortestWithOurPlainAndExponentRules) {
    EXPECT_EQ(format_float(GetParam().value), GetParam().text);
}

// The rows sit on both sides of the switch between layouts. Plain digits are used from 0.00001 up
// to below 1e16; 0.000009 becomes 9e-6 and 1e16 becomes 1e+16, with a plus sign for positive
// exponents. A whole number in plain form gets .0, so it still reads as a float. NaN and the
// infinities become null because JSON has no number for them.
INSTANTIATE_TEST_SUITE_P(
    Forms, FloatLayout,
    testing::Values(FloatForm{0.0, "0.0"}, FloatForm{-0.0, "-0.0"}, FloatForm{100.0, "100.0"},
                    FloatForm{12.5, "12.5"}, FloatForm{-2.5, "-2.5"}, FloatForm{0.1, "0.1"},
                    FloatForm{0.00012, "0.00012"}, FloatForm{0.00001, "0.00001"},
                    FloatForm{0.000009, "9e-6"}, FloatForm{1.5e-7, "1.5e-7"},
                    FloatForm{123456.789, "123456.789"},
                    FloatForm{9999999999999998.0, "9999999999999998.0"}, FloatForm{1e16, "1e+16"},
                    FloatForm{1.25e16, "1.25e+16"}, FloatForm{1e21, "1e+21"},
                    FloatForm{std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
                    FloatForm{std::numeric_limits<double>::denorm_min(), "5e-324"},
                    FloatForm{-1.8446744073709552e19, "-1.8446744073709552e+19"},
                    FloatForm{std::numeric_limits<double>::quiet_NaN(), "null"},
                    FloatForm{std::numeric_limits<double>::infinity(), "null"},
                    FloatForm{-std::numeric_limits<double>::infinity(), "null"}));

// Random bit patterns reach exponents across the whole range of double, which evenly spread values
// would not. The fixed seed makes a failure repeatable.
TEST(FloatLayout, ReadsBackToTheSameValue) {
    std::mt19937_64 random(12345);
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        // NaN and infinity are written as null, which can't be parsed back as a number.
        if (!std::isfinite(value)) continue;
        const std::string text = format_float(value);
        double back = 0;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), back);
        // The parse must use up the whole text; stopping early could leave a correct prefix and
        // hide stray characters.
        ASSERT_EQ(result.ptr, text.data() + text.size()) << text;
        // Bits are compared because == treats 0.0 and -0.0 as equal and would miss a lost sign.
        ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
    }
}

TEST(StringEscapes, EscapeOnlyQuotesBackslashesAndControlCharacters) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"/\x7f", "\"/\x7f\""},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
        {"a long text with a \"quote\" past the first eight bytes\n",
         R"("a long text with a \"quote\" past the first eight bytes\n")"},
    };
    for (const Case& c : cases) {
        std::string out;
        zemvari::json::append_quoted(out, c.text);
        EXPECT_EQ(out, c.quoted);
    }
}

// The map gets a single entry because an unordered map has no fixed order, and the expected text
// is compared exactly. on and extra keep their defaults to show how false and an absent record are
// written.
sample::Outer full_outer() {
    sample::Outer outer;
    outer.name = "n";
    outer.ratio = 0.5;
    outer.limit = 7;
    outer.items = {{1, "one"}, {-2, std::nullopt}};
    outer.by_key["k"] = {3, std::nullopt};
    return outer;
}

// The order is that of the fields in json_schema, and names come from there too, so by_key appears
// as byKey. Empty optionals are written as null, not left out.
TEST(Writer, CompactWritesEveryMemberInDeclaredOrder) {
    EXPECT_EQ(zemvari::json::write(full_outer()),
              R"({"name":"n","ratio":0.5,"limit":7,"on":false,)"
              R"("items":[{"count":1,"label":"one"},{"count":-2,"label":null}],)"
              R"("byKey":{"k":{"count":3,"label":null}},"extra":null})");
}

TEST(Writer, PrettyIndentsByTwoAndKeepsEmptyContainersShort) {
    sample::Sessions sessions;
    EXPECT_EQ(zemvari::json::write(sessions, zemvari::json::Layout::pretty),
              "{\n  \"sessions\": {}\n}");
    // This map is sorted by key, so ab comes before cd and the text can be fixed with two entries.
    sessions.sessions["ab"] = 5;
    sessions.sessions["cd"] = std::nullopt;
    EXPECT_EQ(zemvari::json::write(sessions, zemvari::json::Layout::pretty),
              "{\n  \"sessions\": {\n    \"ab\": 5,\n    \"cd\": null\n  }\n}");

    sample::Outer outer;
    outer.items = {{1, std::nullopt}};
    EXPECT_EQ(zemvari::json::write(outer, zemvari::json::Layout::pretty),
              "{\n  \"name\": \"\",\n  \"ratio\": 0.0,\n  \"limit\": null,\n  \"on\": false,\n"
              "  \"items\": [\n    {\n      \"count\": 1,\n      \"label\": null\n    }\n  ],\n"
              "  \"byKey\": {},\n  \"extra\": null\n}");
}

// Drives the emitter directly, with each begin matched by its end. The empty object and array show
// that closing a container returns to the outer one's comma state: the next item still gets its
// comma, and the first item inside gets none.
TEST(Writer, PrimitivesPlaceCommasBetweenItems) {
    std::string out;
    zemvari::json::Emitter emitter(out);
    emitter.begin_array();
    emitter.unsigned_integer(18446744073709551615u);
    // The smallest 64-bit value is built by subtraction because 9223372036854775808 is too large
    // for a signed literal before the minus applies.
    emitter.signed_integer(-9223372036854775807 - 1);
    emitter.boolean(true);
    emitter.null_value();
    emitter.begin_object();
    emitter.end_object();
    emitter.begin_array();
    emitter.end_array();
    emitter.number(1e-7);
    emitter.end_array();
    EXPECT_EQ(out, "[18446744073709551615,-9223372036854775808,true,null,{},[],1e-7]");
}

}  // namespace
