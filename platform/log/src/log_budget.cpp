/*
 * Limits log records by a credit that time earns back. Admitting a record first refills the
 * credit, then spends one whole unit or counts the refusal. That count is handed out with the next
 * admitted record or after a quiet spell, and is reset as it is taken, so no refusal is reported
 * twice.
 */
#include "zemvari/platform/log_budget.h"

#include <algorithm>
#include <utility>

namespace zemvari::platform {

LogBudget::LogBudget(Rate rate, Clock::time_point now)
    : rate_(rate), records_(rate.burst), refilled_(now) {}

bool LogBudget::refill(Clock::time_point now) {
    // An earlier time must not move refilled_ back, or the same span would be earned twice.
    if (now > refilled_) {
        const std::chrono::duration<double> elapsed = now - refilled_;
        records_ = std::min(rate_.burst, records_ + elapsed.count() * rate_.per_second);
        refilled_ = now;
    }
    return records_ >= rate_.burst;
}

LogBudget::Admission LogBudget::admit(Clock::time_point now) {
    refill(now);
    if (records_ < 1) {
        ++left_out_;
        last_left_out_ = now;
        return {};
    }
    records_ -= 1;
    return {.write = true, .left_out = take_left_out()};
}

std::uint64_t LogBudget::take_left_out() {
    return std::exchange(left_out_, 0);
}

std::uint64_t LogBudget::take_left_out_after_quiet(Clock::time_point now, Clock::duration quiet) {
    if (left_out_ == 0 || now - last_left_out_ < quiet) return 0;
    return take_left_out();
}

}  // namespace zemvari::platform
