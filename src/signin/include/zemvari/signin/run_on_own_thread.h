#pragma once
// Runs a blocking call on a short-lived thread of its own while the awaiting coroutine is
// suspended, so the async runtime's workers never block on it.
//
//   auto pending = start_on_own_thread([copied values] { return blocking_call(); });
//   auto result = co_await thread_result(pending);
//
// (Two steps, so that no lambda is a temporary inside a co_await expression: g++ 12 destroys
// such temporaries twice.)
//
// The result, or what the call threw, travels through a latch: set under its lock on the
// thread, taken under the same lock by the waiter, which is resumed on its own executor whether
// the thread ends before or after the wait begins. The waiter rethrows what the call threw.

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "zemvari/async/async_latch.h"

namespace zemvari::signin {

// The call's result, or what it threw.
template <class Result>
struct ThreadOutcome {
    std::optional<Result> value;
    std::exception_ptr failure;
};

template <class Result>
using PendingResult = async::AsyncLatch<ThreadOutcome<Result>>;

template <class Work>
auto start_on_own_thread(Work work) {
    using Result = decltype(work());
    auto pending = std::make_shared<PendingResult<Result>>();
    std::thread([pending, work = std::move(work)]() mutable {
        ThreadOutcome<Result> outcome;
        try {
            outcome.value.emplace(work());
        } catch (...) {
            outcome.failure = std::current_exception();
        }
        pending->set(std::move(outcome));
    }).detach();
    return pending;
}

template <class Result>
boost::asio::awaitable<Result> thread_result(std::shared_ptr<PendingResult<Result>> pending) {
    ThreadOutcome<Result> outcome = co_await pending->wait();
    if (outcome.failure) std::rethrow_exception(outcome.failure);
    co_return std::move(*outcome.value);
}

}  // namespace zemvari::signin
