/*
 * Limits how many requests are traced per peer address and counts those left out.
 * TraceBudget::admit finds or creates the address's budget, or uses one shared budget when the
 * table is full, and returns the decision along with any counts due for reporting, which
 * left_out_line words. take_all hands over the remaining counts and empties the table. One mutex
 * guards the budgets; spend and forget_quiet rely on their caller holding it.
 */
#include "zemvari/syncd/request_trace.h"

#include "zemvari/text/utf8.h"

#include <fmt/format.h>

namespace zemvari::syncd {

namespace {

constexpr platform::LogBudget::Rate kTracedRequestRate{.burst = kTracedRequestBurst,
                                                       .per_second = kTracedRequestsPerSecond};

}  // namespace

std::string traced_text(std::string_view text) {
    if (text.size() <= kMaxTracedTextBytes) return std::string(text);
    const auto kept = text::utf8_prefix(text, kMaxTracedTextBytes);
    // The remainder is counted from what was really kept, not from the limit, as the prefix may be
    // shorter. The note comes on top, so the result can exceed the limit.
    return fmt::format("{}[{} more bytes]", kept, text.size() - kept.size());
}

std::string left_out_line(const TraceBudget::LeftOut& left_out) {
    const std::string from =
        left_out.peer ? left_out.peer->to_string() : std::string("other addresses");
    return fmt::format("{} requests from {} were not traced", left_out.requests, from);
}

bool TraceBudget::spend(Budget& budget, std::optional<boost::asio::ip::address> peer,
                        Clock::time_point now, std::vector<LeftOut>& reports) {
    const auto admission = budget.admit(now);
    // Skipped requests are reported with the next one admitted, so a refused request adds no
    // report of its own. An empty peer stands for the shared budget.
    if (admission.write && admission.left_out > 0) reports.push_back({peer, admission.left_out});
    return admission.write;
}

void TraceBudget::forget_quiet(Clock::time_point now, std::vector<LeftOut>& reports) {
    for (auto entry = budgets_.begin(); entry != budgets_.end();) {
        auto& [peer, budget] = *entry;
        if (!budget.refill(now)) {
            ++entry;
            continue;
        }
        // The count would vanish with the budget, so it is reported before the entry is erased.
        if (budget.left_out() > 0) reports.push_back({peer, budget.left_out()});
        entry = budgets_.erase(entry);
    }
    if (shared_ && shared_->refill(now)) {
        if (shared_->left_out() > 0) reports.push_back({std::nullopt, shared_->left_out()});
        shared_.reset();
    }
    last_sweep_ = now;
}

TraceBudget::Decision TraceBudget::admit(const boost::asio::ip::address& peer,
                                         Clock::time_point now) {
    Decision decision;
    std::lock_guard lock(mutex_);
    if (now - last_sweep_ >= kQuietSweepInterval) forget_quiet(now, decision.left_out);
    auto found = budgets_.find(peer);
    // A new address facing a full table triggers a sweep ahead of time to make room; known
    // addresses keep their own budget and skip this.
    if (found == budgets_.end() && budgets_.size() >= kMaxTracedAddresses) {
        forget_quiet(now, decision.left_out);
        found = budgets_.find(peer);
    }
    if (found == budgets_.end() && budgets_.size() < kMaxTracedAddresses) {
        found = budgets_.emplace(peer, Budget(kTracedRequestRate, now)).first;
    }
    // Still no room after the sweep: this address draws on the same budget as the others that
    // found no place.
    if (found == budgets_.end()) {
        if (!shared_) shared_.emplace(kTracedRequestRate, now);
        decision.trace = spend(*shared_, std::nullopt, now, decision.left_out);
    } else {
        decision.trace = spend(found->second, peer, now, decision.left_out);
    }
    return decision;
}

std::vector<TraceBudget::LeftOut> TraceBudget::take_all() {
    std::vector<LeftOut> reports;
    std::lock_guard lock(mutex_);
    for (const auto& [peer, budget] : budgets_) {
        if (budget.left_out() > 0) reports.push_back({peer, budget.left_out()});
    }
    if (shared_ && shared_->left_out() > 0) reports.push_back({std::nullopt, shared_->left_out()});
    // Clearing keeps the same counts from being reported twice; a later request starts with a new
    // budget.
    budgets_.clear();
    shared_.reset();
    return reports;
}

}  // namespace zemvari::syncd
