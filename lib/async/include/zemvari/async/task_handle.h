#pragma once
// A coroutine task on Boost.Asio that can be aborted and waited for.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>

namespace zemvari::async {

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

}  // namespace zemvari::async
