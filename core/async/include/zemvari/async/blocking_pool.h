#pragma once
// Blocking work (files, helper programs) for coroutines on Boost.Asio: it runs on a pool beside
// the async workers, so that no worker waits on the disk, and the coroutine resumes on its own
// executor with the result.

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

    class Threads;

  private:
    BlockingPool(boost::asio::execution_context& owner, std::unique_ptr<Threads> threads);
    void shutdown() override;

    std::unique_ptr<Threads> threads_;
    boost::asio::any_io_executor executor_;
};

// Runs fn on the blocking pool of the calling coroutine's execution context and resumes the
// coroutine on its own executor with fn's result, or rethrows what fn threw.
template <typename Fn>
boost::asio::awaitable<std::invoke_result_t<Fn>> run_blocking(Fn fn) {
    using Result = std::invoke_result_t<Fn>;
    struct Outcome {
        std::optional<Result> value;
        std::exception_ptr failure;
    };
    auto caller = co_await boost::asio::this_coro::executor;
    auto& context = boost::asio::query(caller, boost::asio::execution::context);
    auto pool = boost::asio::use_service<BlockingPool>(context).executor();
    auto initiation = [&pool, &fn](auto handler) {
        auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
        boost::asio::post(
            pool, [&fn, handler = std::move(handler), work = std::move(work)]() mutable {
                Outcome outcome;
                try {
                    outcome.value.emplace(fn());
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
