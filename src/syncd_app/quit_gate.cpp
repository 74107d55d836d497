#include "zemvari/syncd_app/quit_gate.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <vector>

namespace zemvari::syncd_app {

namespace asio = boost::asio;

struct QuitGate::PendingWait {
    PendingWait(const asio::any_io_executor& executor, std::chrono::seconds wait)
        : timer(executor, wait) {}

    std::mutex mutex;
    bool cut_short = false;
    asio::steady_timer timer;
};

QuitGate::Pass::~Pass() {
    if (gate_ != nullptr) gate_->leave();
}

std::optional<QuitGate::Pass> QuitGate::enter() {
    std::lock_guard lock(mutex_);
    if (closed_) return std::nullopt;
    ++passes_;
    return std::optional<Pass>(std::in_place, *this);
}

bool QuitGate::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void QuitGate::leave() {
    std::lock_guard lock(mutex_);
    if (--passes_ == 0) idle_.notify_all();
}

asio::awaitable<void> QuitGate::wait(std::chrono::seconds wait) {
    auto pending = std::make_shared<PendingWait>(co_await asio::this_coro::executor, wait);
    {
        std::lock_guard lock(mutex_);
        if (closed_) co_return;
        waits_.insert(pending);
    }
    // A close between the registration and the wait has cut it short already: the timer then
    // expires at once.
    auto start_wait = [pending](auto handler) {
        std::lock_guard hold(pending->mutex);
        if (pending->cut_short) pending->timer.expires_at(asio::steady_timer::time_point::min());
        pending->timer.async_wait(std::move(handler));
    };
    constexpr auto kWithoutThrowing = asio::as_tuple(asio::use_awaitable);
    co_await asio::async_initiate<decltype(kWithoutThrowing), void(boost::system::error_code)>(
        start_wait, kWithoutThrowing);
    std::lock_guard lock(mutex_);
    waits_.erase(pending);
}

void QuitGate::close() {
    std::vector<std::shared_ptr<PendingWait>> waiting;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        waiting.assign(waits_.begin(), waits_.end());
    }
    for (auto& pending : waiting) {
        std::lock_guard hold(pending->mutex);
        pending->cut_short = true;
        pending->timer.cancel();
    }
}

void QuitGate::wait_until_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return passes_ == 0; });
}

}  // namespace zemvari::syncd_app
