#include "zemvari/syncd/daemon_runtime.h"

#include "zemvari/async/blocking_pool.h"
#include "zemvari/net/connection_executors.h"

#include <pthread.h>

namespace zemvari::syncd {

namespace asio = boost::asio;

DaemonRuntime::DaemonRuntime() {
    std::vector<asio::any_io_executor> executors;
    for (int i = 0; i < kRuntimeWorkerThreads; ++i) {
        workers_.push_back(std::make_unique<asio::io_context>(1));
        work_.push_back(asio::make_work_guard(*workers_.back()));
        executors.push_back(workers_.back()->get_executor());
    }
    asio::use_service<net::ConnectionExecutors>(*workers_.front()).assign(std::move(executors));
    try {
        for (auto& worker : workers_) {
            threads_.emplace_back([context = worker.get()] {
                pthread_setname_np(pthread_self(), kRuntimeThreadName);
                context->run();
            });
        }
        // The blocking threads are made now too, so that a runtime that could be built never
        // fails later for want of a thread.
        asio::use_service<async::BlockingPool>(*workers_.front());
    } catch (...) {
        // A thread that cannot be made fails the build; the ones already running are joined
        // first, since a joinable thread must not be destroyed.
        stop_and_join();
        throw;
    }
}

DaemonRuntime::~DaemonRuntime() {
    stop_and_join();
}

void DaemonRuntime::stop_and_join() {
    work_.clear();
    for (auto& worker : workers_) worker->stop();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
    // Contexts go in reverse order: handlers queued on the main one may refer to the others.
    while (!workers_.empty()) workers_.pop_back();
}

}  // namespace zemvari::syncd
