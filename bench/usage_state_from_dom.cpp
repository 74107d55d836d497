/*
 * Builds a ProviderStoreState from an already parsed JSON tree, through nlohmann-json or through
 * simdjson. Both entry points go down the same way, from the top-level members to the providers
 * with their usage windows and extra usage, and to the renewal events; the argument's type picks
 * between the two overloads of usage_from and provider_from. The nlohmann half looks up each field
 * and lets the library's exceptions leave the function. The simdjson half raises Failure at
 * whatever depth an error occurs, and record_from_simdjson catches it and returns its text.
 * Strings in the result are copies, so the record does not depend on the tree afterwards.
 */
#include "usage_state_from_dom.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace zemvari::bench {
namespace {

using core::ExtraUsage;
using core::LimitRenewalEvent;
using core::PrivacyState;
using core::Provider;
using core::ProviderStoreState;
using core::UsageState;

// nlohmann: members looked up by name; absent and null optionals are none.

template <class T>
std::optional<T> optional_member(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return found->get<T>();
}

// Unlike optional_member, only absence gives the default: an explicit null reaches get<T>, which
// throws for the bool, number and string types used here. T follows the default when it is
// deduced, so callers name it where the literal has another type, as with 0 for a 64-bit count or
// "" for a string.
template <class T>
T member_or(const nlohmann::json& object, const char* name, T absent) {
    const auto found = object.find(name);
    return found == object.end() ? absent : found->get<T>();
}

// The braces fill UsageState by position, so the entries must stay in the order of the struct's
// fields. The last four are all optional strings: swapping two of them would still compile.
UsageState usage_from(const nlohmann::json& object) {
    return {member_or<std::int64_t>(object, "current", 0),
            optional_member<double>(object, "directPercent"),
            optional_member<std::string>(object, "confidence"),
            optional_member<std::string>(object, "lastReadAt"),
            optional_member<std::string>(object, "resetAt"),
            optional_member<std::string>(object, "sourceNote")};
}

Provider provider_from(const nlohmann::json& object) {
    Provider provider;
    // The four members read with at() are mandatory, since at() throws when one is absent; those
    // read through the helpers fall back to none or false.
    provider.id = object.at("id").get<std::string>();
    provider.slug = object.at("slug").get<std::string>();
    provider.display_name = object.at("displayName").get<std::string>();
    provider.kind = object.at("kind").get<std::string>();
    provider.monthly_price_usd = optional_member<double>(object, "monthlyPriceUsd");
    provider.enabled = member_or(object, "enabled", false);
    provider.brand_hex = optional_member<std::string>(object, "brandHex");
    provider.note = optional_member<std::string>(object, "note");
    provider.claude_ai_usage_error = optional_member<std::string>(object, "claudeAiUsageError");
    provider.chatgpt_usage_error = optional_member<std::string>(object, "chatgptUsageError");
    if (const auto windows = object.find("windowStates"); windows != object.end()) {
        for (const auto& [label, state] : windows->items())
            provider.window_states[label] = usage_from(state);
    }
    provider.api_spend_mtd = optional_member<double>(object, "apiSpendMtd");
    // Null and absent alike leave extra_usage untouched, while an empty object still makes an
    // ExtraUsage: not enabled, 0.0 spent, no cap and an empty currency.
    if (const auto extra = object.find("extraUsage"); extra != object.end() && !extra->is_null()) {
        provider.extra_usage = ExtraUsage{member_or(*extra, "enabled", false),
                                          member_or(*extra, "spentMonthToDateUsd", 0.0),
                                          optional_member<double>(*extra, "monthCapUsd"),
                                          member_or<std::string>(*extra, "currency", ""),
                                          optional_member<std::string>(*extra, "sourceNote")};
    }
    return provider;
}

// simdjson: one pass over each object's members, matched by name.

using simdjson::dom::element;
using simdjson::dom::object;

// Carries an error up through the nested readers, so that they can return plain values. Being a
// type of its own, it lets the catch in record_from_simdjson leave other exceptions, such as a
// failed allocation, to pass through.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Turns simdjson's value-or-error result into a value or a throw. value_unsafe() checks nothing
// itself, so it may be reached only after the error test.
template <class T>
T take(simdjson::simdjson_result<T> result) {
    if (result.error()) throw Failure(simdjson::error_message(result.error()));
    return result.value_unsafe();
}

// simdjson hands out a view into memory that its parser owns; the copy lets the text outlive the
// parsed document. A value that is not a string, null included, throws Failure.
std::string text_of(element value) {
    return std::string(take(value.get_string()));
}

std::optional<std::string> optional_text(element value) {
    if (value.is_null()) return std::nullopt;
    return text_of(value);
}

// get_double also accepts whole numbers, so a price written as 20 arrives as 20.0.
std::optional<double> optional_double(element value) {
    if (value.is_null()) return std::nullopt;
    return take(value.get_double());
}

// An unknown name is passed over, an absent one keeps the struct's default, and a repeated one
// overwrites the earlier value. current must be an integer in the signed 64-bit range: 12.5 or
// null is an error.
UsageState usage_from(object members) {
    UsageState state;
    for (auto [key, value] : members) {
        if (key == "current")
            state.current = take(value.get_int64());
        else if (key == "directPercent")
            state.direct_percent = optional_double(value);
        else if (key == "confidence")
            state.confidence = optional_text(value);
        else if (key == "lastReadAt")
            state.last_read_at = optional_text(value);
        else if (key == "resetAt")
            state.reset_at = optional_text(value);
        else if (key == "sourceNote")
            state.source_note = optional_text(value);
    }
    return state;
}

// Only monthCapUsd and sourceNote may be null here; a null in one of the other three fails the
// whole document.
ExtraUsage extra_from(object members) {
    ExtraUsage extra;
    for (auto [key, value] : members) {
        if (key == "enabled")
            extra.enabled = take(value.get_bool());
        else if (key == "spentMonthToDateUsd")
            extra.spent_month_to_date_usd = take(value.get_double());
        else if (key == "monthCapUsd")
            extra.month_cap_usd = optional_double(value);
        else if (key == "currency")
            extra.currency = text_of(value);
        else if (key == "sourceNote")
            extra.source_note = optional_text(value);
    }
    return extra;
}

Provider provider_from(object members) {
    Provider provider;
    // One bit for each mandatory member: id 1, slug 2, displayName 4, kind 8, together 15. Or-ing
    // makes their order irrelevant and keeps a repeated name from counting twice. With kind absent
    // the value stays at 7 and the provider is refused. Another mandatory member would need bit 16
    // here and 31 in the check after the loop.
    unsigned required = 0;
    for (auto [key, value] : members) {
        if (key == "id")
            provider.id = text_of(value), required |= 1;
        else if (key == "slug")
            provider.slug = text_of(value), required |= 2;
        else if (key == "displayName")
            provider.display_name = text_of(value), required |= 4;
        else if (key == "kind")
            provider.kind = text_of(value), required |= 8;
        else if (key == "monthlyPriceUsd")
            provider.monthly_price_usd = optional_double(value);
        else if (key == "enabled")
            provider.enabled = take(value.get_bool());
        else if (key == "brandHex")
            provider.brand_hex = optional_text(value);
        else if (key == "note")
            provider.note = optional_text(value);
        else if (key == "claudeAiUsageError")
            provider.claude_ai_usage_error = optional_text(value);
        else if (key == "chatgptUsageError")
            provider.chatgpt_usage_error = optional_text(value);
        else if (key == "windowStates") {
            // A label that occurs twice keeps the later state, since operator[] finds the existing
            // entry and the assignment replaces it.
            for (auto [label, state] : take(value.get_object()))
                provider.window_states[std::string(label)] = usage_from(take(state.get_object()));
        } else if (key == "apiSpendMtd")
            provider.api_spend_mtd = optional_double(value);
        else if (key == "extraUsage" && !value.is_null())
            provider.extra_usage = extra_from(take(value.get_object()));
    }
    if (required != 15) throw Failure("missing field");
    return provider;
}

// Of the members read here only resetAt may be null; the two percentages must be numbers and the
// others strings.
LimitRenewalEvent renewal_from(object members) {
    LimitRenewalEvent event;
    for (auto [key, value] : members) {
        if (key == "slug")
            event.slug = text_of(value);
        else if (key == "providerName")
            event.provider_name = text_of(value);
        else if (key == "window")
            event.window = text_of(value);
        else if (key == "previousPercent")
            event.previous_percent = take(value.get_double());
        else if (key == "currentPercent")
            event.current_percent = take(value.get_double());
        else if (key == "observedAt")
            event.observed_at = text_of(value);
        else if (key == "resetAt")
            event.reset_at = optional_text(value);
    }
    return event;
}

}  // namespace

ProviderStoreState record_from_nlohmann(const nlohmann::json& document) {
    ProviderStoreState state;
    if (const auto providers = document.find("providers"); providers != document.end()) {
        state.providers.reserve(providers->size());
        for (const auto& provider : *providers) state.providers.push_back(provider_from(provider));
    }
    if (const auto renewals = document.find("recentLimitRenewals"); renewals != document.end()) {
        state.recent_limit_renewals.reserve(renewals->size());
        // The six members read with at() are mandatory, and resetAt alone may be absent or null.
        // The values are placed by position, so they must follow the field order of
        // LimitRenewalEvent.
        for (const auto& event : *renewals) {
            state.recent_limit_renewals.push_back(
                {event.at("slug").get<std::string>(), event.at("providerName").get<std::string>(),
                 event.at("window").get<std::string>(), event.at("previousPercent").get<double>(),
                 event.at("currentPercent").get<double>(),
                 event.at("observedAt").get<std::string>(),
                 optional_member<std::string>(event, "resetAt")});
        }
    }
    if (const auto privacy = document.find("privacy"); privacy != document.end()) {
        // Five bools placed by position: their order must match the fields of PrivacyState, as the
        // compiler would not notice a swap. A flag that is left out becomes false.
        state.privacy = PrivacyState{
            member_or(*privacy, "hideOnMenuBar", false), member_or(*privacy, "hideOnWidget", false),
            member_or(*privacy, "hideInOverview", false), member_or(*privacy, "hideCosts", false),
            member_or(*privacy, "hideBudget", false)};
    }
    state.refresh_interval_min = optional_member<std::uint32_t>(document, "refreshIntervalMin");
    state.monthly_budget_usd = optional_member<double>(document, "monthlyBudgetUsd");
    state.budget_monitoring_enabled = member_or(document, "budgetMonitoringEnabled", false);
    return state;
}

std::expected<ProviderStoreState, std::string> record_from_simdjson(element document) {
    // The state is built inside the try, so a failure at any depth discards what was read so far:
    // the caller gets a whole record or only a message.
    try {
        ProviderStoreState state;
        for (auto [key, value] : take(document.get_object())) {
            if (key == "providers") {
                const auto providers = take(value.get_array());
                state.providers.reserve(providers.size());
                for (element provider : providers)
                    state.providers.push_back(provider_from(take(provider.get_object())));
            } else if (key == "recentLimitRenewals") {
                const auto renewals = take(value.get_array());
                state.recent_limit_renewals.reserve(renewals.size());
                for (element event : renewals)
                    state.recent_limit_renewals.push_back(renewal_from(take(event.get_object())));
            } else if (key == "privacy") {
                for (auto [flag, on] : take(value.get_object())) {
                    // The value is read before its name is matched, so a value that is not a bool
                    // fails the document even under an unknown flag.
                    const bool set = take(on.get_bool());
                    if (flag == "hideOnMenuBar")
                        state.privacy.hide_on_menu_bar = set;
                    else if (flag == "hideOnWidget")
                        state.privacy.hide_on_widget = set;
                    else if (flag == "hideInOverview")
                        state.privacy.hide_in_overview = set;
                    else if (flag == "hideCosts")
                        state.privacy.hide_costs = set;
                    else if (flag == "hideBudget")
                        state.privacy.hide_budget = set;
                }
            } else if (key == "refreshIntervalMin" && !value.is_null()) {
                const std::uint64_t minutes = take(value.get_uint64());
                // The cast below would wrap a larger number without notice, 4294967296 becoming 0,
                // so the range is checked first. Negative numbers have already failed in
                // get_uint64.
                if (minutes > std::numeric_limits<std::uint32_t>::max()) throw Failure("u32");
                state.refresh_interval_min = static_cast<std::uint32_t>(minutes);
            } else if (key == "monthlyBudgetUsd") {
                state.monthly_budget_usd = optional_double(value);
            } else if (key == "budgetMonitoringEnabled") {
                state.budget_monitoring_enabled = take(value.get_bool());
            }
        }
        return state;
    } catch (const Failure& failure) {
        // what() points into the exception, so its text is copied into the returned std::string
        // while the exception still exists.
        return std::unexpected(failure.what());
    }
}

}  // namespace zemvari::bench
