#pragma once
// The daemon's own async runtime: exactly two worker threads named "zemvari-syncd" that run the
// server, its connections and the PIN rotation, and a small pool of blocking threads for file
// work, so that no worker waits on the disk.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace zemvari::syncd {

inline constexpr int kRuntimeWorkerThreads = 2;
inline constexpr const char* kRuntimeThreadName = "zemvari-syncd";

// Threads for blocking work, owned by an execution context as one of its services, so that
// every coroutine on that context can reach them through its executor.
class BlockingPool : public boost::asio::execution_context::service {
public:
    using key_type = BlockingPool;
    static inline boost::asio::execution_context::id id;
    static constexpr int kThreads = 4;

    explicit BlockingPool(boost::asio::execution_context& owner);
    ~BlockingPool() override;

    boost::asio::io_context::executor_type executor() { return io_.get_executor(); }

private:
    void shutdown() override;

    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
};

// Runs fn on the blocking pool of the calling coroutine's execution context and resumes the
// coroutine on its own executor with fn's result. fn must not throw.
template <typename Fn>
boost::asio::awaitable<std::invoke_result_t<Fn>> run_blocking(Fn fn) {
    using Result = std::invoke_result_t<Fn>;
    auto caller = co_await boost::asio::this_coro::executor;
    auto& context = boost::asio::query(caller, boost::asio::execution::context);
    auto pool = boost::asio::use_service<BlockingPool>(context).executor();
    auto initiation = [&pool, &fn](auto handler) {
        auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
        boost::asio::post(pool, [&fn, handler = std::move(handler),
                                 work = std::move(work)]() mutable {
            Result result = fn();
            auto target = work.get_executor();
            boost::asio::post(target, [handler = std::move(handler),
                                       result = std::move(result)]() mutable {
                std::move(handler)(std::move(result));
            });
        });
    };
    Result result = co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                         void(Result)>(initiation,
                                                                       boost::asio::use_awaitable);
    co_return result;
}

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

class DaemonRuntime {
public:
    DaemonRuntime();
    // Stops the workers and joins them; tasks still queued are dropped.
    ~DaemonRuntime();
    DaemonRuntime(const DaemonRuntime&) = delete;
    DaemonRuntime& operator=(const DaemonRuntime&) = delete;

    boost::asio::any_io_executor executor() { return io_.get_executor(); }

    // Runs the task on the runtime and waits for its result in the calling thread, which must
    // not be one of the runtime's workers. An exception of the task is rethrown here.
    template <typename T>
    T block_on(boost::asio::awaitable<T> task) {
        return boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future).get();
    }

private:
    boost::asio::io_context io_{kRuntimeWorkerThreads};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> workers_;
};

}  // namespace zemvari::syncd
