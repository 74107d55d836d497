#pragma once
// The usage snapshot that a producer writes to state.json, and its strict JSON form.
//
// A value-initialised ProviderStoreState is the default snapshot: no providers, no
// renewals, every privacy switch off, no refresh interval, no budget, monitoring off.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zemvari::core {

// One usage window of a provider.
struct UsageState {
    std::int64_t current = 0;              // carried through, never interpreted
    std::optional<double> direct_percent;  // used share as a fraction, 1 meaning 100 %
    std::optional<std::string> confidence;
    std::optional<std::string> last_read_at;
    std::optional<std::string> reset_at;
    std::optional<std::string> source_note;

    bool operator==(const UsageState&) const = default;
};

// Pay-as-you-go extra usage of a provider.
struct ExtraUsage {
    bool enabled = false;
    double spent_month_to_date_usd = 0;
    std::optional<double> month_cap_usd;
    std::string currency;
    std::optional<std::string> source_note;

    bool operator==(const ExtraUsage&) const = default;
};

// One tracked provider; id, slug, display_name and kind are required in the file.
struct Provider {
    std::string id;
    std::string slug;
    std::string display_name;
    std::string kind;
    std::optional<double> monthly_price_usd;
    bool enabled = false;
    std::optional<std::string> brand_hex;
    std::optional<std::string> note;
    std::optional<std::string> claude_ai_usage_error;
    std::optional<std::string> chatgpt_usage_error;
    std::unordered_map<std::string, UsageState> window_states;  // by window label
    std::optional<double> api_spend_mtd;
    std::optional<ExtraUsage> extra_usage;

    bool operator==(const Provider&) const = default;
};

// The producer's privacy switches.
struct PrivacyState {
    bool hide_on_menu_bar = false;
    bool hide_on_widget = false;
    bool hide_in_overview = false;
    bool hide_costs = false;
    bool hide_budget = false;

    bool operator==(const PrivacyState&) const = default;
};

// One observed renewal of a usage limit; every member but reset_at is required in the file.
struct LimitRenewalEvent {
    std::string slug;
    std::string provider_name;
    std::string window;
    double previous_percent = 0;
    double current_percent = 0;
    std::string observed_at;
    std::optional<std::string> reset_at;

    bool operator==(const LimitRenewalEvent&) const = default;
};

// The whole snapshot.
struct ProviderStoreState {
    std::vector<Provider> providers;
    std::vector<LimitRenewalEvent> recent_limit_renewals;
    PrivacyState privacy;
    std::optional<std::uint32_t> refresh_interval_min;  // none or 0: no automatic refresh
    std::optional<double> monthly_budget_usd;
    bool budget_monitoring_enabled = false;

    bool operator==(const ProviderStoreState&) const = default;
};

// Reads a whole state.json document. The error is the reader's message followed by
// " at line {} column {}".
std::expected<ProviderStoreState, std::string> parse_provider_store_state(std::string_view bytes);

// The snapshot as compact JSON with camelCase members: every member written, in declared
// order, an absent optional as null.
std::string serialize_provider_store(const ProviderStoreState& state);

}  // namespace zemvari::core
