// state.json read into ProviderStoreState and written back.

#include "zemvari/core/usage_state.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zemvari::core::parse_provider_store_state;
using zemvari::core::ProviderStoreState;
using zemvari::core::serialize_provider_store;

// Pins the whole default text: member names, their order, and null for an absent optional. Other
// tests reuse it whole or in part.
constexpr std::string_view kDefaultJson =
    R"({"providers":[],"recentLimitRenewals":[],"privacy":{"hideOnMenuBar":false,)"
    R"("hideOnWidget":false,"hideInOverview":false,"hideCosts":false,"hideBudget":false},)"
    R"("refreshIntervalMin":null,"monthlyBudgetUsd":null,"budgetMonitoringEnabled":false})";

// The document read and written again, or the reading error.
std::string reread(std::string_view document) {
    const auto state = parse_provider_store_state(document);
    // The prefix keeps a refused document from passing as output, and puts the reader's message
    // into the failed comparison.
    return state ? serialize_provider_store(*state) : "error: " + state.error();
}

// No top-level member is required, so an object without members is a full document. The empty
// array is the array form with every element left out, and white space around the document is
// allowed.
TEST(UsageState, EmptyObjectAndEmptyArrayAreTheDefaultRecord) {
    EXPECT_EQ(serialize_provider_store(ProviderStoreState{}), kDefaultJson);
    EXPECT_EQ(reread("{}"), kDefaultJson);
    EXPECT_EQ(reread(" [ ] "), kDefaultJson);
    EXPECT_EQ(*parse_provider_store_state("{}"), ProviderStoreState{});
}

// Only the four required members are given; the other nine must still be written, as null, false
// or an empty map according to their type. The expected text ends with the part of kDefaultJson
// from "recentLimitRenewals" on, since nothing after the providers differs from the default.
TEST(UsageState, MinimalProviderWritesAllThirteenMembers) {
    EXPECT_EQ(reread(R"({"providers":[{"id":"p1","slug":"openai-api","displayName":"OpenAI",)"
                     R"("kind":"api"}]})"),
              std::string(R"({"providers":[{"id":"p1","slug":"openai-api","displayName":"OpenAI",)"
                          R"("kind":"api","monthlyPriceUsd":null,"enabled":false,"brandHex":null,)"
                          R"("note":null,"claudeAiUsageError":null,"chatgptUsageError":null,)"
                          R"("windowStates":{},"apiSpendMtd":null,"extraUsage":null}],)") +
                  std::string(kDefaultJson.substr(kDefaultJson.find("\"recentLimitRenewals\""))));
}

// In array form the members go by position, in the order in which they are written out. Elements
// missing at the end count as absent members, so the four required ones are enough.
TEST(UsageState, ProviderInArrayFormReadsLikeTheObject) {
    EXPECT_EQ(reread(R"({"providers":[["p1","openai-api","OpenAI","api"]]})"),
              reread(R"({"providers":[{"id":"p1","slug":"openai-api","displayName":"OpenAI",)"
                     R"("kind":"api"}]})"));
}

// The member resetAt is the only one of an event that may be left out. The integer 0 for
// currentPercent is accepted although the field is a double.
TEST(UsageState, RenewalEventWithoutResetAtReadsAsNone) {
    const auto state = parse_provider_store_state(
        R"({"recentLimitRenewals":[{"slug":"s","providerName":"P","window":"5h",)"
        R"("previousPercent":0.9,"currentPercent":0,"observedAt":"2025-01-01T00:00:00Z"}]})");
    ASSERT_TRUE(state.has_value()) << state.error();
    ASSERT_EQ(state->recent_limit_renewals.size(), 1u);
    EXPECT_EQ(state->recent_limit_renewals[0].reset_at, std::nullopt);
    EXPECT_EQ(state->recent_limit_renewals[0].previous_percent, 0.9);
}

// Here expected is a fragment to be found somewhere in the output, not the whole text.
struct Rewrite {
    std::string document;
    std::string expected;
};

TEST(UsageState, ValuesWriteBackInTheirOwnForm) {
    const Rewrite cases[] = {
        {R"({"monthlyBudgetUsd":100})", R"("monthlyBudgetUsd":100.0)"},
        {R"({"monthlyBudgetUsd":1e21})", R"("monthlyBudgetUsd":1e+21)"},
        {R"({"monthlyBudgetUsd":0.00012})", R"("monthlyBudgetUsd":0.00012)"},
        {R"({"monthlyBudgetUsd":null})", R"("monthlyBudgetUsd":null)"},
        {R"({"refreshIntervalMin":4294967295})", R"("refreshIntervalMin":4294967295)"},
        {R"({"budgetMonitoringEnabled":true})", R"("budgetMonitoringEnabled":true)"},
        {R"({"privacy":{"hideCosts":true}})",
         R"("privacy":{"hideOnMenuBar":false,"hideOnWidget":false,"hideInOverview":false,)"
         R"("hideCosts":true,"hideBudget":false})"},
        {R"({"providers":[["a","b","c","d",null,true,null,"line\nbreak \"quoted\"",)"
         R"("caf\u00e9 \u2713",null,{"w":{"current":-3}}]]})",
         R"("note":"line\nbreak \"quoted\"","claudeAiUsageError":"café ✓")"},
        {R"({"providers":[["a","b","c","d",null,true,null,null,null,null,{"w":{"current":-3}}]]})",
         R"("windowStates":{"w":{"current":-3,"directPercent":null,"confidence":null,)"
         R"("lastReadAt":null,"resetAt":null,"sourceNote":null}})"},
    };
    for (const Rewrite& c : cases) {
        const std::string written = reread(c.document);
        EXPECT_NE(written.find(c.expected), std::string::npos) << c.document << "\n" << written;
    }
}

// A repeated map key replaces the whole earlier window and does not merge into it: current falls
// back to 0 and confidence to none, though the first entry set both. Struct members differ, as a
// repeated known member is refused.
TEST(UsageState, SameWindowLabelTwiceKeepsTheSecond) {
    const auto state = parse_provider_store_state(
        R"({"providers":[{"id":"a","slug":"b","displayName":"c","kind":"d","windowStates":)"
        R"({"5h":{"current":1,"confidence":"official"},"5h":{"directPercent":0.25}}}]})");
    ASSERT_TRUE(state.has_value()) << state.error();
    const auto& windows = state->providers.at(0).window_states;
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows.at("5h").current, 0);
    EXPECT_EQ(windows.at("5h").confidence, std::nullopt);
    EXPECT_EQ(windows.at("5h").direct_percent, 0.25);
}

// Unlike the fragment in Rewrite, the error is compared whole, position included, so a changed
// wording or column fails the test.
struct Refusal {
    std::string document;
    std::string error;
};

class UsageStateRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(UsageStateRefusal, FailsWithTheReadersMessage) {
    const auto state = parse_provider_store_state(GetParam().document);
    ASSERT_FALSE(state.has_value()) << GetParam().document;
    EXPECT_EQ(state.error(), GetParam().error);
}

// Columns count from 1, and column 0 means that nothing was read. A bad scalar is reported at its
// last character: -1 fills columns 23 and 24, giving 24. A missing member or a short array is
// reported at the closing bracket, and a repeated member at the closing quote of its second name,
// before its value is read. A map or sequence of the wrong kind is reported just before its
// opening bracket, so {"providers":{}} gives 13, the colon. Repeating the unknown "x" is no error,
// so that document fails only at the second "providers".
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, UsageStateRefusal,
    testing::Values(
        Refusal{"", "EOF while parsing a value at line 1 column 0"},
        Refusal{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        Refusal{"{} x", "trailing characters at line 1 column 4"},
        Refusal{"{},", "trailing characters at line 1 column 3"},
        Refusal{R"({"providers":[{"id":"a","slug":"b","displayName":"c"}]})",
                "missing field `kind` at line 1 column 53"},
        Refusal{R"({"providers":[{"displayName":"c","kind":"d"}]})",
                "missing field `id` at line 1 column 44"},
        Refusal{R"({"providers":[["a","b","c"]]})",
                "invalid length 3, expected struct Provider with 13 elements at line 1 column 27"},
        Refusal{R"({"recentLimitRenewals":[{"slug":"s","providerName":"P","window":"w",)"
                R"("previousPercent":1,"currentPercent":0}]})",
                "missing field `observedAt` at line 1 column 107"},
        Refusal{R"({"recentLimitRenewals":[["s","P","w",1,0]]})",
                "invalid length 5, expected struct LimitRenewalEvent with 7 elements at line 1 "
                "column 41"},
        Refusal{R"({"providers":[["a","b","c","d",null,false,null,null,null,null,)"
                R"({"w":{"current":12.5}}]]})",
                "invalid type: floating point `12.5`, expected i64 at line 1 column 82"},
        Refusal{R"({"refreshIntervalMin":-1})",
                "invalid value: integer `-1`, expected u32 at line 1 column 24"},
        Refusal{R"({"refreshIntervalMin":4294967296})",
                "invalid value: integer `4294967296`, expected u32 at line 1 column 32"},
        Refusal{R"({"budgetMonitoringEnabled":null})",
                "invalid type: null, expected a boolean at line 1 column 31"},
        Refusal{R"({"monthlyBudgetUsd":1e309})", "number out of range at line 1 column 25"},
        Refusal{R"({"providers":[],"x":1,"x":2,"providers":[]})",
                "duplicate field `providers` at line 1 column 39"},
        Refusal{R"({"refreshIntervalMin":5, "refreshIntervalMin" :6})",
                "duplicate field `refreshIntervalMin` at line 1 column 45"},
        Refusal{R"({"privacy":null})",
                "invalid type: null, expected struct PrivacyState at line 1 column 15"},
        Refusal{R"({"providers":[{"id":"a","slug":"b","displayName":"c","kind":"d",)"
                R"("extraUsage":{"currency":5}}]})",
                "invalid type: integer `5`, expected a string at line 1 column 90"},
        Refusal{R"({"providers":[{"id":"a","slug":"b","displayName":"c","kind":"d",)"
                R"("windowStates":[]}]})",
                "invalid type: sequence, expected a map at line 1 column 79"},
        Refusal{R"({"providers":{}})",
                "invalid type: map, expected a sequence at line 1 column 13"}));

TEST(UsageState, UnknownMembersAreSkippedAtAnyDepth) {
    // A thousand nested arrays under an unknown name must be skipped without a nesting error. The
    // same unknown name then comes a second time with another type, which is allowed too.
    const std::string deep = std::string(1000, '[') + std::string(1000, ']');
    EXPECT_EQ(reread(R"({"producerVersion":)" + deep + R"(,"producerVersion":{"a":[1,"x"]}})"),
              kDefaultJson);
}

// Mixes object and array forms, absent members and explicit nulls, so that the round trip covers
// them together.
TEST(UsageState, RichSnapshotRoundTrips) {
    const std::string document = R"({
      "providers": [
        {"id": "claude", "slug": "claude-subscription", "displayName": "Claude", "kind": "subscription",
         "monthlyPriceUsd": 20, "enabled": true, "brandHex": "d97757", "note": null,
         "claudeAiUsageError": "session expired", "chatgptUsageError": null,
         "windowStates": {
           "5h": {"current": 42, "directPercent": 0.42, "confidence": "official",
                  "lastReadAt": "2025-03-01T10:00:00Z", "resetAt": "2025-03-01T15:00:00Z",
                  "sourceNote": "web"},
           "7d": {"directPercent": 1.0000000000000002}
         },
         "apiSpendMtd": 3.14159,
         "extraUsage": {"enabled": true, "spentMonthToDateUsd": 12.5, "monthCapUsd": 50,
                        "currency": "USD", "sourceNote": "billing page"}},
        ["openai", "openai-api", "OpenAI", "api"]
      ],
      "recentLimitRenewals": [
        ["claude-subscription", "Claude", "5h", 0.97, 0.01, "2025-03-01T15:00:05Z", null]
      ],
      "privacy": {"hideOnMenuBar": true, "hideBudget": true},
      "refreshIntervalMin": 5,
      "monthlyBudgetUsd": 150.75,
      "budgetMonitoringEnabled": true
    })";
    const auto first = parse_provider_store_state(document);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->providers.size(), 2u);
    // This is the next double above 1, so a reader or writer that dropped the last digits would
    // turn it into exactly 1.
    EXPECT_EQ(first->providers[0].window_states.at("7d").direct_percent, 1.0000000000000002);
    EXPECT_EQ(first->providers[0].extra_usage->month_cap_usd, 50.0);
    EXPECT_EQ(first->refresh_interval_min, 5u);
    // The written text is read again and the structs are compared, not the texts: the input has
    // another layout, and window_states is an unordered map, whose equality does not depend on
    // order.
    const auto second = parse_provider_store_state(serialize_provider_store(*first));
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(*second, *first);
}

}  // namespace
