#pragma once
// A budget of log records for a source that others can make write at will (requests of a peer,
// packets from the network): a burst of records, then a steady rate. The records it leaves out
// are counted, so that one line can say how many there were: with the next record written, or
// once the source has stopped leaving records out. Not thread-safe: its owner locks.

#include <chrono>
#include <cstdint>

namespace zemvari::platform {

class LogBudget {
  public:
    using Clock = std::chrono::steady_clock;

    struct Rate {
        double burst = 0;       // records written one after another from a full budget
        double per_second = 0;  // records the budget earns back a second, up to the burst
    };

    struct Admission {
        bool write = false;
        // Records left out before this one and not reported yet: when written, it is to be
        // preceded by a line saying so. The count starts again from 0.
        std::uint64_t left_out = 0;
    };

    LogBudget(Rate rate, Clock::time_point now);

    // Spends one record of the budget when there is one; otherwise counts the record left out.
    Admission admit(Clock::time_point now);

    // Earns back what the time since the last call allows; true when the whole burst is back,
    // that is when the source has been quiet for long enough.
    bool refill(Clock::time_point now);

    // The records left out and not reported yet.
    std::uint64_t left_out() const { return left_out_; }
    // The same, after which the count starts again from 0.
    std::uint64_t take_left_out();
    // The same once no record has been left out for `quiet`, else 0: an owner that asks on a
    // timer reports a flood once it is over, not only with its next record.
    std::uint64_t take_left_out_after_quiet(Clock::time_point now, Clock::duration quiet);

  private:
    Rate rate_;
    double records_;  // that may be written now
    Clock::time_point refilled_;
    std::uint64_t left_out_ = 0;
    Clock::time_point last_left_out_;
};

}  // namespace zemvari::platform
