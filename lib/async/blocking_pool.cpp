#include "zemvari/async/blocking_pool.h"

#include <boost/asio/io_context.hpp>

#include <pthread.h>

#include <thread>
#include <vector>

namespace zemvari::async {

namespace asio = boost::asio;

namespace {

constexpr const char* kBlockingThreadName = "syncd-blocking";

}  // namespace

// Named threads running one context until they are stopped.
class BlockingPool::Threads {
  public:
    explicit Threads(int count) : work_(asio::make_work_guard(io_)) {
        try {
            for (int i = 0; i < count; ++i) {
                threads_.emplace_back([this] {
                    pthread_setname_np(pthread_self(), kBlockingThreadName);
                    io_.run();
                });
            }
        } catch (...) {
            // A joinable thread must not be destroyed: the ones made are joined before the throw.
            stop_and_join();
            throw;
        }
    }
    ~Threads() { stop_and_join(); }
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;

    asio::any_io_executor executor() { return io_.get_executor(); }

    // Work still queued is dropped.
    void stop_and_join() {
        work_.reset();
        io_.stop();
        for (auto& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
        threads_.clear();
    }

  private:
    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
};

BlockingPool::BlockingPool(asio::execution_context& owner, asio::any_io_executor executor)
    : asio::execution_context::service(owner), executor_(std::move(executor)) {}

BlockingPool::BlockingPool(asio::execution_context& owner)
    : BlockingPool(owner, std::make_unique<Threads>(kThreads)) {}

// The pool's own threads take the same road as any other executor.
BlockingPool::BlockingPool(asio::execution_context& owner, std::unique_ptr<Threads> threads)
    : BlockingPool(owner, threads->executor()) {
    threads_ = std::move(threads);
}

BlockingPool::~BlockingPool() {
    shutdown();
}

void BlockingPool::shutdown() {
    stop();
}

void BlockingPool::stop() {
    stop_.request_stop();
    if (threads_) threads_->stop_and_join();
}

void stop_blocking_work(asio::execution_context& context) {
    if (asio::has_service<BlockingPool>(context)) asio::use_service<BlockingPool>(context).stop();
}

}  // namespace zemvari::async
