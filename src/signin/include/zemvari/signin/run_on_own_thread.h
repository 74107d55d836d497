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
// The result travels through a latch: set under its lock on the thread, taken under the same
// lock by the waiter, which is resumed on its own executor whether the thread ends before or
// after the wait begins.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <thread>
#include <utility>

#include "zemvari/net/runtime.h"

namespace zemvari::signin {

template <class Result>
using PendingResult = net::AsyncLatch<Result>;

template <class Work>
auto start_on_own_thread(Work work) {
    using Result = decltype(work());
    auto pending = std::make_shared<PendingResult<Result>>();
    std::thread([pending, work = std::move(work)]() mutable { pending->set(work()); }).detach();
    return pending;
}

template <class Result>
boost::asio::awaitable<Result> thread_result(std::shared_ptr<PendingResult<Result>> pending) {
    co_return co_await pending->wait();
}

}  // namespace zemvari::signin
