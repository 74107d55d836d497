#pragma once
// A deadline on a connection's reads or writes: when it passes, on_expiry runs (it closes the
// connection, which ends the operation waiting on it). Lives on the connection's executor; its
// owner must outlive no handler of it, as the timer's handler only reaches it while it lives.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace zemvari::net {

class ConnectionDeadline {
  public:
    using Clock = boost::asio::steady_timer::clock_type;

    ConnectionDeadline(boost::asio::any_io_executor executor, std::function<void()> on_expiry)
        : state_(std::make_shared<State>(std::move(executor), std::move(on_expiry))) {}

    // Sets the deadline to due, replacing any earlier one. The timer is only set again when
    // the deadline comes before the time it waits for: a connection that moves its deadline
    // later with every request touches no timer.
    void expire_at(Clock::time_point due) {
        auto& state = *state_;
        state.deadline = due;
        if (!state.waiting || state.deadline < state.timer.expiry()) wait_until(state_);
    }

    // Sets the deadline to limit from now.
    void expire_after(std::chrono::milliseconds limit) { expire_at(Clock::now() + limit); }

    // No deadline until the next expire_after; a timer still waiting wakes for nothing.
    void clear() { state_->deadline = Clock::time_point::max(); }

    // True once a deadline has passed.
    bool expired() const { return state_->expired; }

  private:
    struct State {
        State(boost::asio::any_io_executor executor, std::function<void()> callback)
            : timer(std::move(executor)), on_expiry(std::move(callback)) {}
        boost::asio::steady_timer timer;
        std::function<void()> on_expiry;
        Clock::time_point deadline = Clock::time_point::max();
        bool waiting = false;  // a wait of the timer is pending
        bool expired = false;
    };

    static void wait_until(const std::shared_ptr<State>& state) {
        state->timer.expires_at(state->deadline);
        state->waiting = true;
        state->timer.async_wait([weak = std::weak_ptr<State>(state)](auto ec) {
            auto state = weak.lock();
            // Set again for an earlier time: that wait is pending instead.
            if (!state || ec) return;
            state->waiting = false;
            if (state->deadline == Clock::time_point::max()) return;
            if (state->deadline > Clock::now()) {
                wait_until(state);  // moved later while this wait ran
                return;
            }
            state->expired = true;
            state->on_expiry();
        });
    }

    std::shared_ptr<State> state_;
};

}  // namespace zemvari::net
