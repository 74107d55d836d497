#pragma once
// The daemon's own async runtime: exactly two worker threads named "zemvari-syncd" that run the
// server, its connections and the PIN rotation, beside the blocking pool of its main context.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <memory>
#include <thread>
#include <vector>

namespace zemvari::syncd {

inline constexpr int kRuntimeWorkerThreads = 2;
inline constexpr const char* kRuntimeThreadName = "zemvari-syncd";

class DaemonRuntime {
  public:
    // Throws std::system_error when one of its threads cannot be made; nothing is left running.
    DaemonRuntime();
    // Stops the workers and joins them; tasks still queued are dropped.
    ~DaemonRuntime();
    DaemonRuntime(const DaemonRuntime&) = delete;
    DaemonRuntime& operator=(const DaemonRuntime&) = delete;

    // The main worker, which runs the daemon's start, its server task and its PIN rotation.
    boost::asio::any_io_executor executor() { return workers_.front()->get_executor(); }

    // Runs the task on the runtime and waits for its result in the calling thread, which must
    // not be one of the runtime's workers. An exception of the task is rethrown here.
    template <typename T>
    T block_on(boost::asio::awaitable<T> task) {
        return boost::asio::co_spawn(*workers_.front(), std::move(task), boost::asio::use_future)
            .get();
    }

  private:
    void stop_and_join();

    // One single-threaded context per worker: a connection lives on one of them, so that its
    // steps never wait for or wake the other thread.
    std::vector<std::unique_ptr<boost::asio::io_context>> workers_;
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
};

}  // namespace zemvari::syncd
