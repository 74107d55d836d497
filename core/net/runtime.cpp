/*
 * Provides a pool of threads for blocking work, handles for spawned coroutines, and a round-robin
 * choice of executors. A spawned task runs on a strand of its own; its handle and its completion
 * handler share one state, through which an abort goes in and the end comes out. A handle without
 * state counts as finished.
 */
#include "zemvari/net/runtime.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>

#include <pthread.h>

namespace zemvari::net {

namespace asio = boost::asio;

namespace {

constexpr const char* kBlockingThreadName = "syncd-blocking";

}  // namespace

BlockingPool::BlockingPool(asio::execution_context& owner, RunOn run_on)
    : asio::execution_context::service(owner), executor_(std::move(run_on.executor)) {}

// The work guard keeps run() from returning while the queue is empty, so the threads stay up until
// shutdown.
BlockingPool::BlockingPool(asio::execution_context& owner)
    : asio::execution_context::service(owner),
      work_(asio::make_work_guard(io_)),
      executor_(io_.get_executor()) {
    try {
        for (int i = 0; i < kThreads; ++i) {
            threads_.emplace_back([this] {
                pthread_setname_np(pthread_self(), kBlockingThreadName);
                io_.run();
            });
        }
    } catch (...) {
        // A joinable thread must not be destroyed: the ones made are joined before the throw.
        shutdown();
        throw;
    }
}

BlockingPool::~BlockingPool() {
    shutdown();
}

// Handlers still queued when io_ stops are not run; one already running is waited for. A second
// call finds no threads left and does nothing.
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
    AsyncLatch<bool> ended;
};

TaskHandle TaskHandle::spawn(asio::any_io_executor executor, asio::awaitable<void> task) {
    TaskHandle handle;
    handle.state_ = std::make_shared<State>(executor);
    auto state = handle.state_;
    auto on_end = [state](std::exception_ptr) { state->ended.set(true); };
    // The handler holds the state, so the signal behind the slot outlives the coroutine even if
    // each handle is dropped.
    asio::co_spawn(state->strand, std::move(task),
                   asio::bind_cancellation_slot(state->abort_signal.slot(), std::move(on_end)));
    return handle;
}

void TaskHandle::abort() const {
    if (!state_) return;
    // Posting to the task's strand keeps the emit from running beside the task, whichever thread
    // calls abort.
    asio::post(state_->strand, [state = state_] {
        if (!state->ended.value()) state->abort_signal.emit(asio::cancellation_type::all);
    });
}

bool TaskHandle::finished() const {
    return !state_ || state_->ended.value().has_value();
}

asio::awaitable<void> TaskHandle::wait() const {
    if (!state_) co_return;
    auto state = state_;
    co_await state->ended.wait();
}

std::optional<asio::any_io_executor> ConnectionExecutors::next() {
    if (executors_.empty()) return std::nullopt;
    // With three executors, turns 0, 1, 2, 3 give indexes 0, 1, 2, 0.
    return executors_[turn_.fetch_add(1, std::memory_order_relaxed) % executors_.size()];
}

}  // namespace zemvari::net
