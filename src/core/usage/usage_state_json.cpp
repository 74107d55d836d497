// The state.json member tables of the usage snapshot.

#include "zemvari/core/usage_state.h"
#include "zemvari/json/reader.h"
#include "zemvari/json/writer.h"

namespace zemvari::core {

using json::field;
using json::required;

// The order of the entries is part of the format: it sets the order of the output and the position
// of each member in array form, so a new member belongs at the end. The same holds for the tables
// below. Because current is a 64-bit integer, 12.5 is refused there.
constexpr auto json_schema(json::SchemaOf<UsageState>) {
    return json::record<UsageState>(
        "UsageState",  //
        field<&UsageState::current>("current"), field<&UsageState::direct_percent>("directPercent"),
        field<&UsageState::confidence>("confidence"),
        field<&UsageState::last_read_at>("lastReadAt"), field<&UsageState::reset_at>("resetAt"),
        field<&UsageState::source_note>("sourceNote"));
}

// Nothing is required here: an absent currency stays an empty string, but a number in its place is
// refused. Absence of the whole record is expressed by the optional in Provider.
constexpr auto json_schema(json::SchemaOf<ExtraUsage>) {
    return json::record<ExtraUsage>(
        "ExtraUsage",  //
        field<&ExtraUsage::enabled>("enabled"),
        field<&ExtraUsage::spent_month_to_date_usd>("spentMonthToDateUsd"),
        field<&ExtraUsage::month_cap_usd>("monthCapUsd"), field<&ExtraUsage::currency>("currency"),
        field<&ExtraUsage::source_note>("sourceNote"));
}

// The four required members come first, so the array form can stop after the fourth element. The
// record name and the number of entries show up in error messages, as in "expected struct Provider
// with 13 elements".
constexpr auto json_schema(json::SchemaOf<Provider>) {
    return json::record<Provider>(
        "Provider",  //
        field<&Provider::id>("id", required), field<&Provider::slug>("slug", required),
        field<&Provider::display_name>("displayName", required),
        field<&Provider::kind>("kind", required),
        field<&Provider::monthly_price_usd>("monthlyPriceUsd"),
        field<&Provider::enabled>("enabled"), field<&Provider::brand_hex>("brandHex"),
        field<&Provider::note>("note"),
        field<&Provider::claude_ai_usage_error>("claudeAiUsageError"),
        field<&Provider::chatgpt_usage_error>("chatgptUsageError"),
        field<&Provider::window_states>("windowStates"),
        field<&Provider::api_spend_mtd>("apiSpendMtd"),
        field<&Provider::extra_usage>("extraUsage"));
}

// A switch left out stays off. An explicit null is refused, both for the whole record and for a
// single switch, since neither is an optional.
constexpr auto json_schema(json::SchemaOf<PrivacyState>) {
    return json::record<PrivacyState>("PrivacyState",  //
                                      field<&PrivacyState::hide_on_menu_bar>("hideOnMenuBar"),
                                      field<&PrivacyState::hide_on_widget>("hideOnWidget"),
                                      field<&PrivacyState::hide_in_overview>("hideInOverview"),
                                      field<&PrivacyState::hide_costs>("hideCosts"),
                                      field<&PrivacyState::hide_budget>("hideBudget"));
}

// Both percentages are required although the struct gives them 0 as a default, so a missing value
// is an error and never reads as 0.
constexpr auto json_schema(json::SchemaOf<LimitRenewalEvent>) {
    return json::record<LimitRenewalEvent>(
        "LimitRenewalEvent",  //
        field<&LimitRenewalEvent::slug>("slug", required),
        field<&LimitRenewalEvent::provider_name>("providerName", required),
        field<&LimitRenewalEvent::window>("window", required),
        field<&LimitRenewalEvent::previous_percent>("previousPercent", required),
        field<&LimitRenewalEvent::current_percent>("currentPercent", required),
        field<&LimitRenewalEvent::observed_at>("observedAt", required),
        field<&LimitRenewalEvent::reset_at>("resetAt"));
}

// With no required entry, "{}" and "[]" both read as the default snapshot.
constexpr auto json_schema(json::SchemaOf<ProviderStoreState>) {
    return json::record<ProviderStoreState>(
        "ProviderStoreState",  //
        field<&ProviderStoreState::providers>("providers"),
        field<&ProviderStoreState::recent_limit_renewals>("recentLimitRenewals"),
        field<&ProviderStoreState::privacy>("privacy"),
        field<&ProviderStoreState::refresh_interval_min>("refreshIntervalMin"),
        field<&ProviderStoreState::monthly_budget_usd>("monthlyBudgetUsd"),
        field<&ProviderStoreState::budget_monitoring_enabled>("budgetMonitoringEnabled"));
}

// Has to follow the tables: a function with a deduced return type cannot be used before its
// definition.
std::expected<ProviderStoreState, std::string> parse_provider_store_state(std::string_view bytes) {
    auto state = json::read<ProviderStoreState>(bytes);
    if (!state) return std::unexpected(state.error().text());
    // Moves the providers and renewals out of the reader's result instead of copying them.
    return std::move(*state);
}

std::string serialize_provider_store(const ProviderStoreState& state) {
    return json::write(state);
}

}  // namespace zemvari::core
