/*
 * Checks that aborting a task cuts its pending wait short and lets a coroutine waiting for the
 * task go on.
 */
#include "zemvari/async/task_handle.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace zemvari::async {
namespace {

namespace asio = boost::asio;

TEST(TaskHandleTest, AnAbortedTaskEndsItsWaitAndItsWaitersResume) {
    asio::io_context io;
    auto sleeper = [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
        co_await timer.async_wait(asio::use_awaitable);
    };
    TaskHandle task = TaskHandle::spawn(io.get_executor(), sleeper());
    // Nothing has run yet, since the context is first driven by run_for below.
    EXPECT_FALSE(task.finished());
    auto waiter = asio::co_spawn(
        io, [task]() -> asio::awaitable<void> { co_await task.wait(); }, asio::use_future);
    task.abort();
    // Returns early once no work is left. The 10 seconds are far below the timer's hour, so only
    // the abort can have ended the task.
    io.run_for(std::chrono::seconds(10));
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(task.finished());
}

}  // namespace
}  // namespace zemvari::async
