/*
 * Runs a fixed number of io_contexts with one thread each, and gives the first context the list of
 * all their executors. Destruction stops and joins the threads before any context goes.
 */
#include "zemvari/syncd/daemon_runtime.h"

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
    // The list is complete before the first thread starts, so no handler can see it half filled.
    asio::use_service<net::ConnectionExecutors>(*workers_.front()).assign(std::move(executors));
    for (auto& worker : workers_) {
        threads_.emplace_back([context = worker.get()] {
            pthread_setname_np(pthread_self(), kRuntimeThreadName);
            context->run();
        });
    }
}

DaemonRuntime::~DaemonRuntime() {
    work_.clear();
    for (auto& worker : workers_) worker->stop();
    for (auto& thread : threads_) thread.join();
    // Contexts go in reverse order: handlers queued on the main one may refer to the others.
    while (!workers_.empty()) workers_.pop_back();
}

}  // namespace zemvari::syncd
