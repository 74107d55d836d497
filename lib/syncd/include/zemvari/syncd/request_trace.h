#pragma once
// What a peer can make the request trace write: its method and URI cut to a fixed length, and
// per peer address a burst of traced requests, then about one a second. The requests left out
// are counted and reported in one line when the address is traced again or has gone quiet.

#include "zemvari/platform/log_budget.h"

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemvari::syncd {

// A traced method or URI is cut to this many bytes: the daemon's own paths are under 20 bytes,
// and a request must not write a line as long as its head (up to 16 KiB).
inline constexpr std::size_t kMaxTracedTextBytes = 256;
// Requests of one address traced one after another: a phone's pairing, first snapshots, event
// stream and their retries.
inline constexpr double kTracedRequestBurst = 20;
// Requests of one address traced a second once its burst is spent: a phone polls every few
// seconds, while a flood writes two lines a second.
inline constexpr double kTracedRequestsPerSecond = 1;
// Addresses with a budget of their own; all others share one, so that however many addresses
// flood, the trace writes at most this many and one times what one address may.
inline constexpr std::size_t kMaxTracedAddresses = 16;

// The text as a trace line shows it: whole up to kMaxTracedTextBytes, else its longest
// beginning within them that ends on a character, and how many bytes are left out.
std::string traced_text(std::string_view text);

// The trace budgets of the peer addresses. Thread-safe.
class TraceBudget {
  public:
    using Clock = std::chrono::steady_clock;

    // Requests of one address (nothing for the shared budget) that were not traced.
    struct LeftOut {
        std::optional<boost::asio::ip::address> peer;
        std::uint64_t requests = 0;
    };

    struct Decision {
        bool trace = false;
        // Reports to write first: of this address when it is traced again, and of addresses
        // that have gone quiet (their budget is full again and they are forgotten).
        std::vector<LeftOut> left_out;
    };

    Decision admit(const boost::asio::ip::address& peer, Clock::time_point now);

    // What every address has left out and not reported yet; the budgets start afresh.
    std::vector<LeftOut> take_all();

  private:
    using Budget = platform::LogBudget;

    // Gives true when the request may be traced; moves a count to report into reports.
    static bool spend(Budget& budget, std::optional<boost::asio::ip::address> peer,
                      Clock::time_point now, std::vector<LeftOut>& reports);
    void forget_quiet(Clock::time_point now, std::vector<LeftOut>& reports);

    // How often admit looks for addresses that have gone quiet: their reports wait no longer,
    // and the look over at most kMaxTracedAddresses budgets costs a request nothing to speak of.
    static constexpr std::chrono::seconds kQuietSweepInterval{1};

    std::mutex mutex_;
    std::map<boost::asio::ip::address, Budget> budgets_;
    Clock::time_point last_sweep_;
    std::optional<Budget> shared_;  // of the addresses beyond kMaxTracedAddresses
};

// The line that reports requests left out of the trace.
std::string left_out_line(const TraceBudget::LeftOut& left_out);

}  // namespace zemvari::syncd
