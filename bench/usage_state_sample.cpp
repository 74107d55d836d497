/*
 * Makes up a usage snapshot from fixed lists, a running index and one seeded random generator.
 * sample_snapshot adds providers and renewals in rounds and measures the serialized state after
 * each, until the target is reached. The helpers share the generator by reference, so adding,
 * removing or reordering a draw changes the values drawn after it.
 */
#include "usage_state_sample.h"

#include <fmt/format.h>

#include <array>
#include <random>
#include <string>

namespace zemvari::bench {

namespace {

constexpr std::array<const char*, 5> kSlugs = {"claude-subscription", "chatgpt-subscription",
                                               "openai-api", "anthropic-api", "gemini-api"};
constexpr std::array<const char*, 6> kWindows = {"5h",      "7d",    "7d-opus",
                                                 "monthly", "daily", "weekly-sonnet"};
constexpr std::array<const char*, 4> kConfidence = {"official", "estimated", "stale", "imported"};

// Days stop at 28, and the minute distribution, 0 to 59, serves for the seconds as well.
std::string timestamp(std::mt19937& random) {
    std::uniform_int_distribution<int> day(1, 28), hour(0, 23), minute(0, 59);
    return fmt::format("2025-03-{:02}T{:02}:{:02}:{:02}Z", day(random), hour(random),
                       minute(random), minute(random));
}

core::Provider make_provider(std::mt19937& random, int index) {
    std::uniform_real_distribution<double> fraction(0.0, 1.0);
    std::uniform_real_distribution<double> dollars(0.0, 400.0);
    const char* slug = kSlugs[static_cast<std::size_t>(index) % kSlugs.size()];
    const bool subscription = std::string_view(slug).ends_with("-subscription");

    core::Provider provider;
    // Slugs repeat every five providers, so the index keeps ids apart: claude-subscription-0 and
    // claude-subscription-5.
    provider.id = fmt::format("{}-{}", slug, index);
    provider.slug = slug;
    provider.display_name = fmt::format("Provider {} ({})", index, subscription ? "plan" : "API");
    provider.kind = subscription ? "subscription" : "api";
    provider.enabled = index % 7 != 0;
    provider.brand_hex = "d97757";
    if (subscription) provider.monthly_price_usd = index % 2 ? 20.0 : 200.0;
    if (index % 5 == 0) provider.note = "Workspace seat shared with the design team";
    if (index % 11 == 0)
        provider.claude_ai_usage_error = "session cookie expired; sign in again to refresh usage";
    if (!subscription) provider.api_spend_mtd = dollars(random);
    for (const char* label : kWindows) {
        core::UsageState window;
        window.current = static_cast<std::int64_t>(random() % 100000);
        window.direct_percent = fraction(random);
        window.confidence = kConfidence[random() % kConfidence.size()];
        window.last_read_at = timestamp(random);
        window.reset_at = timestamp(random);
        if (random() % 3 == 0) window.source_note = "usage page of the web app";
        provider.window_states.emplace(label, std::move(window));
    }
    if (index % 3 == 0) {
        core::ExtraUsage extra;
        extra.enabled = true;
        extra.spent_month_to_date_usd = dollars(random);
        extra.month_cap_usd = 500.0;
        extra.currency = "USD";
        extra.source_note = "billing settings";
        provider.extra_usage = std::move(extra);
    }
    return provider;
}

core::LimitRenewalEvent make_renewal(std::mt19937& random, int index) {
    std::uniform_real_distribution<double> fraction(0.0, 1.0);
    core::LimitRenewalEvent event;
    // Only the first two slugs, the subscriptions, are used, and the same parity picks the
    // matching provider name below.
    event.slug = kSlugs[static_cast<std::size_t>(index) % 2];
    event.provider_name = index % 2 ? "ChatGPT Plus" : "Claude Max";
    event.window = kWindows[static_cast<std::size_t>(index) % kWindows.size()];
    // Usage falls from at least 0.8 to at most 0.05, which makes the event look like a renewed
    // limit.
    event.previous_percent = 0.8 + fraction(random) / 5;
    event.current_percent = fraction(random) / 20;
    event.observed_at = timestamp(random);
    if (index % 2 == 0) event.reset_at = timestamp(random);
    return event;
}

}  // namespace

core::ProviderStoreState sample_snapshot(std::size_t target_bytes) {
    std::mt19937 random(20250301);
    core::ProviderStoreState state;
    state.privacy.hide_costs = true;
    state.refresh_interval_min = 5;
    state.monthly_budget_usd = 250.0;
    state.budget_monitoring_enabled = true;
    // About half the bytes in providers, half in renewals.
    int index = 0;
    // Starting at 0 means that a target of 0 returns the settings above with no providers or
    // renewals.
    std::size_t size = 0;
    while (size < target_bytes) {
        for (int i = 0; i < 16; ++i, ++index) {
            state.providers.push_back(make_provider(random, index));
            // Provider 2 numbers its renewals 12 to 17, so its six events name each of the six
            // windows once.
            for (int j = 0; j < 6; ++j)
                state.recent_limit_renewals.push_back(make_renewal(random, index * 6 + j));
        }
        // Measuring serializes the whole state again, hence once per 16 providers; the result can
        // pass the target by part of a round.
        size = core::serialize_provider_store(state).size();
    }
    return state;
}

}  // namespace zemvari::bench
