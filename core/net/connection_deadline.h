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
    ConnectionDeadline(boost::asio::any_io_executor executor, std::function<void()> on_expiry)
        : state_(std::make_shared<State>(std::move(executor), std::move(on_expiry))) {}

    // Sets the deadline to limit from now, replacing any earlier one.
    void expire_after(std::chrono::milliseconds limit) {
        state_->timer.expires_after(limit);
        state_->timer.async_wait([weak = std::weak_ptr<State>(state_)](auto ec) {
            auto state = weak.lock();
            // A deadline moved or cleared after this wait was queued is not this one.
            if (!state || ec || state->timer.expiry() > Clock::now()) return;
            state->expired = true;
            state->on_expiry();
        });
    }

    // No deadline until the next expire_after.
    void clear() { state_->timer.expires_at(Clock::time_point::max()); }

    // True once a deadline has passed.
    bool expired() const { return state_->expired; }

  private:
    using Clock = boost::asio::steady_timer::clock_type;

    struct State {
        State(boost::asio::any_io_executor executor, std::function<void()> callback)
            : timer(std::move(executor)), on_expiry(std::move(callback)) {}
        boost::asio::steady_timer timer;
        std::function<void()> on_expiry;
        bool expired = false;
    };

    std::shared_ptr<State> state_;
};

}  // namespace zemvari::net
