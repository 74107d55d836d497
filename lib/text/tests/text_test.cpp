// The shared text helpers: white space, UTF-8, hex and decimal.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zemvari/text/ascii_case.h"
#include "zemvari/text/decimal.h"
#include "zemvari/text/hex.h"
#include "zemvari/text/unicode_white_space.h"
#include "zemvari/text/utf8.h"

namespace zemvari::text {
namespace {

TEST(AsciiCase, FoldsOnlyTheAsciiLetters) {
    EXPECT_EQ(ascii_lowercase("Content-Type: Application/JSON"), "content-type: application/json");
    // UTF-8 bytes, digits and signs stay as they are: a capital dotted I, a Kelvin sign, a byte
    // above 0x7f that a Latin-1 locale would fold.
    EXPECT_EQ(ascii_lowercase("\u0130stanbul \u212A 0-9 @[`{ \xC4"),
              "\u0130stanbul \u212A 0-9 @[`{ \xC4");
    EXPECT_EQ(ascii_upper('a'), 'A');
    EXPECT_EQ(ascii_upper('{'), '{');

    EXPECT_TRUE(ascii_iequals("Bearer", "bEARER"));
    EXPECT_TRUE(ascii_iequals("", ""));
    EXPECT_FALSE(ascii_iequals("bearer", "bearer "));
    EXPECT_FALSE(ascii_iequals("k", "\u212A"));
    EXPECT_FALSE(ascii_iequals("@", "`"));
    // Every byte: only the 62 letters and digits, whatever the locale says of the others.
    std::string alphanumeric;
    for (int byte = 0; byte < 256; ++byte) {
        if (is_ascii_alphanumeric(static_cast<char>(byte))) alphanumeric += static_cast<char>(byte);
    }
    EXPECT_EQ(alphanumeric, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
}

TEST(UnicodeWhiteSpace, TrimsBothEndsOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" \t\u3000 zemvari-windows@0.7.2\u00A0\n", "zemvari-windows@0.7.2"},
        {" \t\u3000abc\u2029\r\n", "abc"},
        {"\u0085\u1680\u2000\u200A\u202F\u205Fx\u2028", "x"},
        {"a b", "a b"},
        {"\u2028\u2029 ", ""},
        {"", ""},
        {" \xff ", "\xff"},        // a malformed byte counts as itself
        {"\xE2\x80", "\xE2\x80"},  // a cut-off sequence is no space
        {"\u200B", "\u200B"},      // zero width space has no White_Space property
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_white_space(text), trimmed) << text;
    EXPECT_EQ(white_space_length_at("a\u3000", 1), 3u);
    EXPECT_EQ(white_space_length_at("a\u3000", 0), 0u);
}

TEST(Utf8, AcceptsOnlyWellFormedText) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"plain", true},
        {"B\xC3\xBCro \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {std::string("nul\0inside", 10), true},
        {"\xC0\x80", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xE2\x82", false},          // cut short
        {"\x80", false},
        {"\xFF", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << text;
}

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidPartOnce) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ok", "ok"},
        {"\xE2\x82", "\xEF\xBF\xBD"},  // cut short: one replacement
        {"\xE2\x82x", "\xEF\xBF\xBDx"},
        {"caf\xE9", "caf\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // never valid leads
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {std::string("a\0b\xFF", 4), std::string("a\0b\xEF\xBF\xBD", 6)},  // NUL is kept
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(decode_utf8_lossy(bytes), text);
}

TEST(Utf8, PrefixNeverSplitsACharacter) {
    const std::string text = "a\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80";  // 1, 2, 3 and 4 bytes
    const std::vector<std::pair<std::size_t, std::size_t>> cases = {
        {0, 0}, {1, 1}, {2, 1}, {3, 3}, {5, 3}, {6, 6}, {9, 6}, {10, 10}, {99, 10}};
    for (const auto& [max_bytes, length] : cases)
        EXPECT_EQ(utf8_prefix(text, max_bytes), text.substr(0, length)) << max_bytes;
    EXPECT_EQ(utf8_prefix("\xFF\xFF", 1), "\xFF");  // malformed bytes are cut one by one
}

TEST(Hex, ReadsEvenRunsOfDigitsInEitherCase) {
    const std::vector<std::pair<std::string, std::optional<std::vector<std::uint8_t>>>> cases = {
        {"", std::vector<std::uint8_t>{}},
        {"00ff7A", std::vector<std::uint8_t>{0x00, 0xFF, 0x7A}},
        {"ABcd", std::vector<std::uint8_t>{0xAB, 0xCD}},
        {"abc", std::nullopt},
        {"0g", std::nullopt},
        {" 0", std::nullopt},
        {"+1", std::nullopt},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(decode_hex(text), bytes) << text;
    EXPECT_EQ(hex_digit_value('f'), 15);
    EXPECT_EQ(hex_digit_value('G'), -1);
}

TEST(Decimal, OptionalPlusThenDigitsWithinRange) {
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
        {"0", 0},
        {"+300", 300},
        {"007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"++1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.0", std::nullopt},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(parse_unsigned_decimal(text), value) << text;
    EXPECT_EQ(parse_unsigned_decimal<std::uint32_t>("4294967295"), UINT32_MAX);
    EXPECT_EQ(parse_unsigned_decimal<std::uint32_t>("4294967296"), std::nullopt);
}

}  // namespace
}  // namespace zemvari::text
