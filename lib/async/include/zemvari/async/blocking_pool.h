#pragma once
// Blocking work (files, helper programs, a network request) for coroutines on Boost.Asio: it
// runs on a pool beside the async workers, so that no worker waits on the disk, and the coroutine
// resumes on its own executor with the result. Work that may wait long takes the pool's stop
// token and ends early once it is set: the pool's stop (the context's shutdown, or an earlier
// call) sets it and then waits for the work.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace zemvari::async {

// Where the blocking work of an execution context's coroutines runs: a service of that context,
// so that every coroutine on it reaches the pool through its executor. The work is posted to one
// executor, whoever runs it.
class BlockingPool : public boost::asio::execution_context::service {
  public:
    using key_type = BlockingPool;
    static inline boost::asio::execution_context::id id;
    static constexpr int kThreads = 2;

    // The work runs on the given executor, which must outlive the context (a harness that drives
    // one context from one thread passes that context's own). Installed with make_service before
    // the first use.
    BlockingPool(boost::asio::execution_context& owner, boost::asio::any_io_executor executor);
    // The work runs on kThreads threads that the pool owns and joins when its context shuts
    // down: what use_service installs on a context that has no pool yet. Throws
    // std::system_error when a thread cannot be made.
    explicit BlockingPool(boost::asio::execution_context& owner);
    ~BlockingPool() override;

    boost::asio::any_io_executor executor() const { return executor_; }
    // Set by stop, before the pool's threads are joined.
    std::stop_token stop_token() const { return stop_.get_token(); }
    // Sets the stop token and joins the pool's threads; work still queued is dropped. The
    // context's shutdown does this; it may come earlier, while the context still runs.
    void stop();

    class Threads;

  private:
    BlockingPool(boost::asio::execution_context& owner, std::unique_ptr<Threads> threads);
    void shutdown() override;

    std::stop_source stop_;
    std::unique_ptr<Threads> threads_;
    boost::asio::any_io_executor executor_;
};

// Stops the blocking pool of the context, when it has one.
void stop_blocking_work(boost::asio::execution_context& context);

namespace blocking_detail {

// fn with the pool's stop token when it takes one.
template <typename Fn>
decltype(auto) call(Fn& fn, std::stop_token stop) {
    if constexpr (std::is_invocable_v<Fn&, std::stop_token>) {
        return fn(std::move(stop));
    } else {
        return fn();
    }
}

template <typename Fn>
using Result = decltype(call(std::declval<Fn&>(), std::stop_token()));

}  // namespace blocking_detail

// Runs fn on the blocking pool of the calling coroutine's execution context and resumes the
// coroutine on its own executor with fn's result, or rethrows what fn threw. fn is called with
// the pool's stop token when it takes a std::stop_token.
template <typename Fn>
boost::asio::awaitable<blocking_detail::Result<Fn>> run_blocking(Fn fn) {
    using Result = blocking_detail::Result<Fn>;
    struct Outcome {
        std::optional<Result> value;
        std::exception_ptr failure;
    };
    auto caller = co_await boost::asio::this_coro::executor;
    auto& context = boost::asio::query(caller, boost::asio::execution::context);
    auto& service = boost::asio::use_service<BlockingPool>(context);
    auto pool = service.executor();
    auto initiation = [&pool, &fn, stop = service.stop_token()](auto handler) {
        auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
        boost::asio::post(
            pool, [&fn, stop, handler = std::move(handler), work = std::move(work)]() mutable {
                Outcome outcome;
                try {
                    outcome.value.emplace(blocking_detail::call(fn, std::move(stop)));
                } catch (...) {
                    outcome.failure = std::current_exception();
                }
                auto target = work.get_executor();
                boost::asio::post(
                    target, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
                        std::move(handler)(std::move(outcome));
                    });
            });
    };
    Outcome outcome =
        co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Outcome)>(
            initiation, boost::asio::use_awaitable);
    if (outcome.failure) std::rethrow_exception(outcome.failure);
    co_return std::move(*outcome.value);
}

}  // namespace zemvari::async
