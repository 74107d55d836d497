/*
 * Checks where run_blocking runs its work and where the coroutine resumes, first with the pool's
 * own threads and then with an executor installed beforehand. Each test drives real io_context
 * threads and joins them before it ends.
 */
#include "zemvari/async/blocking_pool.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace zemvari::async {
namespace {

namespace asio = boost::asio;

std::string this_thread_name() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(BlockingPoolTest, WorkRunsOnThePoolsOwnThreadsAndTheCallerResumesOnItsOwn) {
    asio::io_context io;
    // Without this guard run() could return before the coroutine is spawned, and get() below would
    // wait forever.
    auto work = asio::make_work_guard(io);
    std::thread worker([&io] { io.run(); });
    auto task = [&]() -> asio::awaitable<void> {
        const auto caller = std::this_thread::get_id();
        const auto ran_on = co_await run_blocking([] { return this_thread_name(); });
        EXPECT_EQ(ran_on, "syncd-blocking");
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_THROW(co_await run_blocking([]() -> int { throw std::runtime_error("disk"); }),
                     std::runtime_error);
        EXPECT_EQ(std::this_thread::get_id(), caller);
    };
    asio::co_spawn(io, task(), asio::use_future).get();
    work.reset();
    worker.join();
}

TEST(BlockingPoolTest, AnExecutorGivenAtInstallRunsTheWork) {
    asio::io_context io;
    asio::io_context blocking;
    // Must come before the first run_blocking, whose use_service would otherwise install a pool
    // with its own threads.
    asio::make_service<BlockingPool>(io, blocking.get_executor());
    auto blocking_work = asio::make_work_guard(blocking);
    std::thread blocking_thread([&blocking] { blocking.run(); });
    const auto blocking_id = blocking_thread.get_id();
    auto task = [&]() -> asio::awaitable<void> {
        EXPECT_EQ(co_await run_blocking([] { return std::this_thread::get_id(); }), blocking_id);
    };
    auto done = asio::co_spawn(io, task(), asio::use_future);
    // Returns once the coroutine is done: run_blocking holds a work guard on this context while
    // its work is elsewhere.
    io.run();
    done.get();
    blocking_work.reset();
    blocking_thread.join();
}

}  // namespace
}  // namespace zemvari::async
