#pragma once
// What an async runtime on Boost.Asio needs beside its worker threads: a small pool of blocking
// threads for file work, so that no worker waits on the disk, a set-once latch, abortable tasks
// and the executors a server spreads its connections over.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace zemvari::net {

// Threads for blocking work, owned by an execution context as one of its services, so that
// every coroutine on that context can reach them through its executor.
class BlockingPool : public boost::asio::execution_context::service {
  public:
    using key_type = BlockingPool;
    static inline boost::asio::execution_context::id id;
    static constexpr int kThreads = 2;

    // The blocking work runs on the given executor instead, with no threads of the pool's own:
    // for a harness that drives one context from one thread, where handing each call to
    // another thread and back costs more than the call. Installed with make_service before the
    // first use.
    struct RunOn {
        boost::asio::any_io_executor executor;
    };

    explicit BlockingPool(boost::asio::execution_context& owner);
    BlockingPool(boost::asio::execution_context& owner, RunOn run_on);
    ~BlockingPool() override;

    boost::asio::any_io_executor executor() const { return executor_; }

  private:
    void shutdown() override;

    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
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

// A value that is set once; waiters get it, each resumed on its own executor. Thread-safe.
template <typename T>
class AsyncLatch {
  public:
    // The first value counts; later ones are ignored.
    void set(T value) {
        std::vector<Waiter> waiting;
        {
            std::lock_guard lock(mutex_);
            if (value_) return;
            value_ = std::move(value);
            waiting.swap(waiters_);
        }
        for (auto& [handler, work] : waiting) resume(std::move(handler), work, *value_);
    }

    std::optional<T> value() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    boost::asio::awaitable<T> wait() {
        auto initiation = [this](auto handler) {
            boost::asio::any_io_executor work =
                boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                    boost::asio::execution::outstanding_work.tracked);
            std::unique_lock lock(mutex_);
            if (value_) {
                const T value = *value_;
                lock.unlock();
                resume(Handler(std::move(handler)), work, value);
                return;
            }
            waiters_.emplace_back(Handler(std::move(handler)), std::move(work));
        };
        T value =
            co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(T)>(
                initiation, boost::asio::use_awaitable);
        co_return value;
    }

  private:
    using Handler = boost::asio::any_completion_handler<void(T)>;
    using Waiter = std::pair<Handler, boost::asio::any_io_executor>;

    static void resume(Handler handler, const boost::asio::any_io_executor& work, T value) {
        boost::asio::post(work, [handler = std::move(handler), value]() mutable {
            std::move(handler)(std::move(value));
        });
    }

    mutable std::mutex mutex_;
    std::optional<T> value_;
    std::vector<Waiter> waiters_;
};

// A task spawned on a strand of its own that can be aborted (its pending wait is cancelled) and
// waited for. Copies refer to the same task.
class TaskHandle {
  public:
    TaskHandle() = default;
    static TaskHandle spawn(boost::asio::any_io_executor executor,
                            boost::asio::awaitable<void> task);

    // Thread-safe; does nothing once the task has ended.
    void abort() const;
    // Waits until the task has ended, whether it returned, failed or was aborted.
    boost::asio::awaitable<void> wait() const;
    bool finished() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// The executors new connections are spread over: a service of the runtime's main context,
// filled by the runtime. Elsewhere it stays empty and a server keeps its connections on strands
// of its own context.
class ConnectionExecutors : public boost::asio::execution_context::service {
  public:
    using key_type = ConnectionExecutors;
    static inline boost::asio::execution_context::id id;

    explicit ConnectionExecutors(boost::asio::execution_context& owner)
        : boost::asio::execution_context::service(owner) {}
    void assign(std::vector<boost::asio::any_io_executor> executors) {
        executors_ = std::move(executors);
    }
    // The next executor, in turn; nothing when none was assigned.
    std::optional<boost::asio::any_io_executor> next();

  private:
    void shutdown() override {}

    std::vector<boost::asio::any_io_executor> executors_;
    std::atomic<std::size_t> turn_{0};
};

}  // namespace zemvari::net
