/*
 * Runs work on a thread pool of at least one thread; shutdown abandons queued work, then waits for
 * running handlers to return.
 */
#include "zemvari/platform/async_runtime.h"

namespace zemvari::platform {

AsyncRuntime::AsyncRuntime(std::size_t threads) : pool_(threads == 0 ? 1 : threads) {}

AsyncRuntime::~AsyncRuntime() {
    shutdown();
}

boost::asio::any_io_executor AsyncRuntime::executor() {
    return pool_.get_executor();
}

void AsyncRuntime::shutdown() {
    pool_.stop();
    pool_.join();
}

}  // namespace zemvari::platform
