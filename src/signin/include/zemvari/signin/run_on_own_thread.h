#pragma once
// Runs a blocking call on a short-lived thread of its own while the awaiting coroutine waits on
// a timer of its executor, so the async runtime's workers never block on it.
//
//   auto pending = start_on_own_thread(executor, [copied values] { return blocking_call(); });
//   auto result = co_await thread_result(pending);
//
// (Two steps, so that no lambda is a temporary inside a co_await expression: g++ 12 destroys
// such temporaries twice.)

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace zemvari::signin {

template <class Result>
struct PendingResult {
    explicit PendingResult(const boost::asio::any_io_executor& executor)
        : finished(executor, boost::asio::steady_timer::time_point::max()) {}
    boost::asio::steady_timer finished;  // cancelled on its executor once the result is in
    std::optional<Result> result;
};

template <class Work>
auto start_on_own_thread(const boost::asio::any_io_executor& executor, Work work) {
    using Result = decltype(work());
    auto pending = std::make_shared<PendingResult<Result>>(executor);
    std::thread([pending, work = std::move(work)]() mutable {
        pending->result.emplace(work());
        boost::asio::post(pending->finished.get_executor(),
                          [pending] { pending->finished.cancel(); });
    }).detach();
    return pending;
}

template <class Result>
boost::asio::awaitable<Result> thread_result(std::shared_ptr<PendingResult<Result>> pending) {
    while (!pending->result) {
        co_await pending->finished.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    co_return std::move(*pending->result);
}

}  // namespace zemvari::signin
