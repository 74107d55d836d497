/*
 * Runs a coroutine on a strand and records its end in a latch that each copy of the handle can
 * query or await. The completion handler and each posted abort share ownership of the State, so it
 * stays alive after the last handle is gone.
 */
#include "zemvari/async/task_handle.h"

#include "zemvari/async/async_latch.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <exception>

namespace zemvari::async {

namespace asio = boost::asio;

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
    // The exception is dropped: a task that returned, failed or was aborted sets the same latch,
    // and wait does not tell them apart.
    auto on_end = [state](std::exception_ptr) { state->ended.set(true); };
    asio::co_spawn(state->strand, std::move(task),
                   asio::bind_cancellation_slot(state->abort_signal.slot(), std::move(on_end)));
    return handle;
}

void TaskHandle::abort() const {
    if (!state_) return;
    // Emitting on the strand keeps the signal from racing with the running task.
    asio::post(state_->strand, [state = state_] {
        if (!state->ended.value()) state->abort_signal.emit(asio::cancellation_type::all);
    });
}

bool TaskHandle::finished() const {
    return !state_ || state_->ended.value().has_value();
}

asio::awaitable<void> TaskHandle::wait() const {
    // An empty handle counts as ended.
    if (!state_) co_return;
    auto state = state_;
    co_await state->ended.wait();
}

}  // namespace zemvari::async
