#pragma once
// The framework's shared async runtime: a pool of worker threads running coroutines and
// blocking tasks for the asynchronous commands.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>

namespace zemvari::platform {

class AsyncRuntime {
  public:
    explicit AsyncRuntime(std::size_t threads);
    ~AsyncRuntime();
    AsyncRuntime(const AsyncRuntime&) = delete;
    AsyncRuntime& operator=(const AsyncRuntime&) = delete;

    boost::asio::any_io_executor executor();
    // Stops accepting work, lets running tasks end and joins the workers.
    void shutdown();

  private:
    boost::asio::thread_pool pool_;
};

}  // namespace zemvari::platform
