/*
 * Runs coroutines on worker threads, keeps blocking work on a separate pool, and lets a spawned
 * task be aborted and awaited from other threads. Work guards keep both contexts running while
 * idle; teardown stops each context and joins its threads. Every waiter on a task is released
 * through State, whose mutex covers both the done flag and the waiter list.
 */
#include "zemvari/syncd/runtime.h"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>

#include <mutex>

#include <pthread.h>

namespace zemvari::syncd {

namespace asio = boost::asio;

namespace {

// Linux thread names hold at most 15 characters and pthread_setname_np rejects longer ones; this
// one has 14.
constexpr const char* kBlockingThreadName = "syncd-blocking";

}  // namespace

BlockingPool::BlockingPool(asio::execution_context& owner)
    : asio::execution_context::service(owner), work_(asio::make_work_guard(io_)) {
    for (int i = 0; i < kThreads; ++i) {
        threads_.emplace_back([this] {
            pthread_setname_np(pthread_self(), kBlockingThreadName);
            io_.run();
        });
    }
}

BlockingPool::~BlockingPool() { shutdown(); }

// Runs when the owning context shuts down its services and again from the destructor, so it must
// be repeatable: the second pass finds no threads. Work not yet begun is dropped, while a function
// already running is waited for.
void BlockingPool::shutdown() {
    work_.reset();
    io_.stop();
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    threads_.clear();
}

struct TaskHandle::State {
    explicit State(asio::any_io_executor executor) : strand(asio::make_strand(executor)) {}

    asio::strand<asio::any_io_executor> strand;
    asio::cancellation_signal abort_signal;  // used on the strand only
    std::mutex mutex;
    bool done = false;
    // Each handler is paired with an executor that tracks outstanding work, so the waiter's
    // context does not run dry while it waits.
    std::vector<std::pair<asio::any_completion_handler<void()>, asio::any_io_executor>> waiters;

    void finish() {
        decltype(waiters) waiting;
        {
            std::lock_guard lock(mutex);
            done = true;
            // Taking the list under the lock lets the handlers be posted after it is released,
            // each to its own executor.
            waiting.swap(waiters);
        }
        for (auto& [handler, work] : waiting) asio::post(work, std::move(handler));
    }
};

TaskHandle TaskHandle::spawn(asio::any_io_executor executor, asio::awaitable<void> task) {
    TaskHandle handle;
    handle.state_ = std::make_shared<State>(executor);
    auto state = handle.state_;
    // The exception is discarded, so waiters cannot tell failure from success. Capturing state
    // keeps the strand and signal alive even when every handle is gone.
    auto on_end = [state](std::exception_ptr) { state->finish(); };
    asio::co_spawn(state->strand, std::move(task),
                   asio::bind_cancellation_slot(state->abort_signal.slot(), std::move(on_end)));
    return handle;
}

void TaskHandle::abort() const {
    if (!state_) return;
    // A cancellation signal is not thread-safe, so it is emitted on the strand where the task
    // runs.
    asio::post(state_->strand, [state = state_] {
        bool done = false;
        {
            std::lock_guard lock(state->mutex);
            done = state->done;
        }
        if (!done) state->abort_signal.emit(asio::cancellation_type::all);
    });
}

bool TaskHandle::finished() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->done;
}

// The coroutine refers to this handle instead of copying it, so the handle must outlive the wait.
asio::awaitable<void> TaskHandle::wait() const {
    if (!state_) co_return;
    State& state = *state_;
    auto initiation = [&state](auto handler) {
        asio::any_io_executor work = asio::prefer(asio::get_associated_executor(handler),
                                                  asio::execution::outstanding_work.tracked);
        // The done check and the append share one lock; otherwise a task ending between them would
        // leave this waiter suspended for ever.
        std::unique_lock lock(state.mutex);
        if (state.done) {
            lock.unlock();
            asio::post(work, std::move(handler));
            return;
        }
        state.waiters.emplace_back(asio::any_completion_handler<void()>(std::move(handler)),
                                   std::move(work));
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(initiation,
                                                                        asio::use_awaitable);
}

DaemonRuntime::DaemonRuntime() : work_(asio::make_work_guard(io_)) {
    for (int i = 0; i < kRuntimeWorkerThreads; ++i) {
        workers_.emplace_back([this] {
            pthread_setname_np(pthread_self(), kRuntimeThreadName);
            io_.run();
        });
    }
}

// Must not run on a worker, since a thread cannot join itself. io_ is destroyed after the workers
// have been joined, together with any BlockingPool it owns.
DaemonRuntime::~DaemonRuntime() {
    work_.reset();
    io_.stop();
    for (auto& worker : workers_) worker.join();
}

}  // namespace zemvari::syncd
