// The bounds of the request trace: cut texts and the per-address budgets of traced requests.

#include "zemvari/syncd/request_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zemvari::syncd {
namespace {

namespace asio = boost::asio;
using Clock = TraceBudget::Clock;
using std::chrono::milliseconds;

asio::ip::address address(int last) {
    return asio::ip::make_address("10.0.0." + std::to_string(last));
}

// The reports of a decision as (address or "", requests).
std::vector<std::pair<std::string, std::uint64_t>> reports(
    const std::vector<TraceBudget::LeftOut>& left_out) {
    std::vector<std::pair<std::string, std::uint64_t>> made;
    for (const auto& entry : left_out) {
        made.emplace_back(entry.peer ? entry.peer->to_string() : "", entry.requests);
    }
    return made;
}

TEST(TracedText, KeepsShortTextAndCutsLongTextOnACharacter) {
    const std::string limit(kMaxTracedTextBytes, 'a');
    // "é" is two bytes: placed across the limit it is left out whole.
    const std::string across = std::string(kMaxTracedTextBytes - 1, 'a') + "\xC3\xA9" + "tail";
    const struct {
        std::string text;
        std::string traced;
    } cases[] = {
        {"/v1/health", "/v1/health"},
        {"", ""},
        {limit, limit},
        {limit + "b", limit + "[1 more bytes]"},
        {std::string(16'000, 'a'), limit + "[15744 more bytes]"},
        {across, std::string(kMaxTracedTextBytes - 1, 'a') + "[6 more bytes]"},
    };
    for (const auto& [text, traced] : cases) {
        EXPECT_EQ(traced_text(text), traced) << text.size();
    }
}

TEST(TraceBudget, AnAddressGetsItsBurstThenOneASecondAndHearsWhatWasLeftOut) {
    TraceBudget budget;
    const auto start = Clock::now();
    const auto peer = address(1);
    int traced = 0;
    for (int i = 0; i < 100; ++i) {
        const auto decision = budget.admit(peer, start);
        traced += decision.trace;
        EXPECT_TRUE(decision.left_out.empty());
    }
    EXPECT_EQ(traced, static_cast<int>(kTracedRequestBurst));
    EXPECT_FALSE(budget.admit(peer, start + milliseconds(900)).trace);

    // A second later one request is traced again, after the line about the 81 left out.
    const auto later = budget.admit(peer, start + milliseconds(1000));
    EXPECT_TRUE(later.trace);
    EXPECT_EQ(reports(later.left_out),
              (std::vector<std::pair<std::string, std::uint64_t>>{{"10.0.0.1", 81}}));
    EXPECT_FALSE(budget.admit(peer, start + milliseconds(1000)).trace);

    // Another address has a budget of its own.
    EXPECT_TRUE(budget.admit(address(2), start + milliseconds(1000)).trace);
}

TEST(TraceBudget, AddressesBeyondTheTableShareOneBudget) {
    TraceBudget budget;
    const auto now = Clock::now();
    // Busy addresses fill the table.
    for (int last = 1; last <= static_cast<int>(kMaxTracedAddresses); ++last) {
        for (int i = 1; i < kTracedRequestBurst; ++i)
            EXPECT_TRUE(budget.admit(address(last), now).trace);
    }
    int shared_traced = 0;
    for (int last = 100; last < 200; ++last)
        shared_traced += budget.admit(address(last), now).trace;
    EXPECT_EQ(shared_traced, static_cast<int>(kTracedRequestBurst));
    // The addresses in the table keep their own.
    EXPECT_TRUE(budget.admit(address(1), now).trace);
    EXPECT_FALSE(budget.admit(address(1), now).trace);

    const auto later = budget.admit(address(250), now + std::chrono::seconds(1));
    EXPECT_TRUE(later.trace);
    EXPECT_EQ(reports(later.left_out),
              (std::vector<std::pair<std::string, std::uint64_t>>{{"", 80}}));
}

TEST(TraceBudget, QuietAddressesAreReportedOnceAndMakeRoom) {
    TraceBudget budget;
    const auto start = Clock::now();
    for (int i = 0; i < 25; ++i) budget.admit(address(1), start);
    for (int last = 2; last <= static_cast<int>(kMaxTracedAddresses); ++last) {
        budget.admit(address(last), start);
    }
    // Once the flood's budget is full again, any request writes its report and the table has
    // room for a new address.
    const auto refilled =
        start +
        std::chrono::seconds(static_cast<int>(kTracedRequestBurst / kTracedRequestsPerSecond));
    const auto next = budget.admit(address(77), refilled);
    EXPECT_TRUE(next.trace);
    EXPECT_EQ(reports(next.left_out),
              (std::vector<std::pair<std::string, std::uint64_t>>{{"10.0.0.1", 5}}));
    EXPECT_TRUE(budget.admit(address(78), refilled).left_out.empty());
    EXPECT_TRUE(budget.take_all().empty());
}

TEST(TraceBudget, TakeAllGivesWhatIsStillUnreported) {
    TraceBudget budget;
    const auto now = Clock::now();
    for (int i = 0; i < 23; ++i) budget.admit(address(1), now);
    EXPECT_EQ(reports(budget.take_all()),
              (std::vector<std::pair<std::string, std::uint64_t>>{{"10.0.0.1", 3}}));
    EXPECT_TRUE(budget.admit(address(1), now).trace);
}

TEST(TraceBudget, LineNamesTheAddressOrTheOthers) {
    EXPECT_EQ(left_out_line({address(9), 12}), "12 requests from 10.0.0.9 were not traced");
    EXPECT_EQ(left_out_line({std::nullopt, 3}), "3 requests from other addresses were not traced");
}

}  // namespace
}  // namespace zemvari::syncd
