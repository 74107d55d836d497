/*
 * Runs both encoders against fixed vectors and both strict decoders against tables of accepted and
 * refused text. A table row pairs a text with its decoded bytes, or with nullopt where decoding
 * must fail, so one loop covers both outcomes.
 */
#include "zemvari/text/base64.h"

#include <gtest/gtest.h>

#include <vector>

namespace zemvari::text {
namespace {

TEST(Base64Test, EncodesWithPadding) {
    EXPECT_EQ(base64_encode(std::string_view("")), "");
    EXPECT_EQ(base64_encode(std::string_view("a")), "YQ==");
    EXPECT_EQ(base64_encode(std::string_view("ab")), "YWI=");
    EXPECT_EQ(base64_encode(std::string_view("abc")), "YWJj");
    // 0xFB 0xFF splits into the six-bit values 62, 63 and 60, so this input reaches both
    // characters in which the two alphabets differ and also a short last group.
    EXPECT_EQ(base64_encode(Bytes{0xFB, 0xFF}), "+/8=");
}

TEST(Base64UrlTest, EncodesUnpaddedAndDecodesOnlyCanonicalUrlSafeText) {
    EXPECT_EQ(base64url_encode(Bytes{}), "");
    EXPECT_EQ(base64url_encode(Bytes{0xFB, 0xFF}), "-_8");
    EXPECT_EQ(base64url_encode(Bytes{'a', 'b', 'c', 'd'}), "YWJjZA");
    // In "YWJjZB" the final B is 000001; its low four bits belong to no byte, so only A (000000)
    // is canonical there.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"", ""},
        {"-_8", "\xFB\xFF"},
        {"YWJjZA", "abcd"},
        {"YWJjZA==", std::nullopt},
        {"+/8", std::nullopt},
        {"YWJjZB", std::nullopt},  // spare bits set
        {"Y", std::nullopt},       // a lone character
    };
    for (const auto& [text, expected] : cases) {
        const auto decoded = base64url_decode_strict(text);
        // ASSERT leaves the test on a mismatch, so `decoded` is not dereferenced below while it
        // holds an error.
        ASSERT_EQ(decoded.has_value(), expected.has_value()) << text;
        if (expected) {
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *expected) << text;
        }
    }
}

TEST(Base64Test, DecodesOnlyCanonicalStandardText) {
    // In "YWJ=" the J is 001001 and its two low bits are spare, so 01 there is refused.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"", ""},
        {"YQ==", "a"},
        {"YWI=", "ab"},
        {"YWJj", "abc"},
        {"+/8=", "\xFB\xFF"},
        {"YQ", std::nullopt},  // padding left out
        {"YQ=", std::nullopt},
        {"Y===", std::nullopt},
        {"YQ==YQ==", std::nullopt},  // padding inside
        {"YR==", std::nullopt},      // spare bits set
        {"YWJ=", std::nullopt},
        {"-_8=", std::nullopt},  // URL-safe alphabet
        {"YWJj\n", std::nullopt},
        {"YW Jj", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const auto decoded = base64_decode_strict(text);
        ASSERT_EQ(decoded.has_value(), expected.has_value()) << text;
        if (expected) {
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *expected) << text;
        }
    }
}

}  // namespace
}  // namespace zemvari::text
