#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

#include "zemvari/async/blocking_pool.h"
#include "zemvari/core/startup.h"
#include "zemvari/platform/async_runtime.h"

namespace zemvari::core {

void end_async_runtime(const platform::AppHandle& app) {
    platform::AsyncRuntime& runtime = app.runtime();
    auto& context = boost::asio::query(runtime.executor(), boost::asio::execution::context);
    // The workers first: what the blocking work hands back once stopped then waits in the
    // runtime's queue and never runs.
    runtime.shutdown();
    async::stop_blocking_work(context);
}

}  // namespace zemvari::core
