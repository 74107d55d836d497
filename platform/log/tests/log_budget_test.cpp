// The budget of a noisy log source: its burst, the rate it earns back, and the count of what it
// left out.

#include "zemvari/platform/log_budget.h"

#include <gtest/gtest.h>

namespace zemvari::platform {
namespace {

using Clock = LogBudget::Clock;
using std::chrono::milliseconds;

constexpr LogBudget::Rate kRate{.burst = 3, .per_second = 2};

TEST(LogBudget, WritesItsBurstThenItsRateAndCountsWhatItLeftOut) {
    const auto start = Clock::now();
    LogBudget budget(kRate, start);
    for (int i = 0; i < 3; ++i) {
        const auto admission = budget.admit(start);
        EXPECT_TRUE(admission.write);
        EXPECT_EQ(admission.left_out, 0u);
    }
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(budget.admit(start + milliseconds(100)).write);
    EXPECT_EQ(budget.left_out(), 4u);

    // Half a second earns one record back at two a second: it is written, after the four.
    const auto later = budget.admit(start + milliseconds(600));
    EXPECT_TRUE(later.write);
    EXPECT_EQ(later.left_out, 4u);
    EXPECT_EQ(budget.left_out(), 0u);
    EXPECT_FALSE(budget.admit(start + milliseconds(600)).write);
}

TEST(LogBudget, IsFullAgainOnceQuietForTheBurstAndNeverHoldsMore) {
    const auto start = Clock::now();
    LogBudget budget(kRate, start);
    EXPECT_TRUE(budget.refill(start));
    for (int i = 0; i < 5; ++i) budget.admit(start);
    EXPECT_FALSE(budget.refill(start + milliseconds(1400)));
    EXPECT_TRUE(budget.refill(start + milliseconds(1500)));
    EXPECT_EQ(budget.take_left_out(), 2u);
    EXPECT_EQ(budget.left_out(), 0u);

    // An hour of quiet still gives only the burst; a clock that seems to go back takes none.
    budget.refill(start + std::chrono::hours(1));
    int written = 0;
    for (int i = 0; i < 10; ++i) written += budget.admit(start).write;
    EXPECT_EQ(written, 3);
}

TEST(LogBudget, GivesWhatItLeftOutOnlyOnceQuiet) {
    const auto start = Clock::now();
    LogBudget budget(kRate, start);
    constexpr auto kQuiet = milliseconds(500);
    EXPECT_EQ(budget.take_left_out_after_quiet(start + std::chrono::hours(1), kQuiet), 0u);
    for (int i = 0; i < 5; ++i) budget.admit(start);
    budget.admit(start + milliseconds(300));
    EXPECT_EQ(budget.left_out(), 3u);
    // Still leaving records out a moment ago: nothing yet.
    EXPECT_EQ(budget.take_left_out_after_quiet(start + milliseconds(700), kQuiet), 0u);
    EXPECT_EQ(budget.take_left_out_after_quiet(start + milliseconds(800), kQuiet), 3u);
    EXPECT_EQ(budget.left_out(), 0u);
    EXPECT_EQ(budget.take_left_out_after_quiet(start + milliseconds(900), kQuiet), 0u);
}

}  // namespace
}  // namespace zemvari::platform
