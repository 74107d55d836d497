/*
 * Checks on which threads blocking work and its caller run, and that a context's shutdown ends
 * work that is still waiting. One test uses the threads the pool makes for itself, one installs an
 * executor of its own first, and the last destroys the context while the work is in progress.
 */
#include "zemvari/async/blocking_pool.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>

namespace zemvari::async {
namespace {

namespace asio = boost::asio;

std::string this_thread_name() {
    // Linux limits a thread name to 16 bytes with its terminator; the 14 letters of the expected
    // name fit.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(BlockingPoolTest, WorkRunsOnThePoolsOwnThreadsAndTheCallerResumesOnItsOwn) {
    asio::io_context io;
    // Keeps run from returning on the worker before the task is spawned.
    auto work = asio::make_work_guard(io);
    std::thread worker([&io] { io.run(); });
    auto task = [&]() -> asio::awaitable<void> {
        const auto caller = std::this_thread::get_id();
        const auto ran_on = co_await run_blocking([] { return this_thread_name(); });
        EXPECT_EQ(ran_on, "syncd-blocking");
        EXPECT_EQ(std::this_thread::get_id(), caller);
        // The throw happens on a pool thread and has to surface at the co_await in the caller.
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
    // Must come before the first run_blocking, which would otherwise install a pool with its own
    // threads.
    asio::make_service<BlockingPool>(io, blocking.get_executor());
    auto blocking_work = asio::make_work_guard(blocking);
    std::thread blocking_thread([&blocking] { blocking.run(); });
    // Taken before the join, after which the thread object no longer has this id.
    const auto blocking_id = blocking_thread.get_id();
    auto task = [&]() -> asio::awaitable<void> {
        EXPECT_EQ(co_await run_blocking([] { return std::this_thread::get_id(); }), blocking_id);
    };
    auto done = asio::co_spawn(io, task(), asio::use_future);
    io.run();
    done.get();
    blocking_work.reset();
    blocking_thread.join();
}

// Work that waits until it is stopped lets its context shut down: the shutdown sets the pool's
// stop token before it joins the pool's threads.
TEST(BlockingPoolTest, ShuttingDownTheContextStopsTheWorkBeforeJoiningIt) {
    // Bounds a stop that never comes, which would otherwise hang the shutdown.
    constexpr auto kHangLimit = std::chrono::seconds(30);
    auto io = std::make_unique<asio::io_context>();
    std::promise<void> started;
    std::atomic<bool> stopped{false};
    // Taking a std::stop_token makes run_blocking pass the pool's token in.
    auto until_stopped = [&started, &stopped, kHangLimit](std::stop_token stop) {
        started.set_value();
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        // The predicate is never true, so only a stop request or the time limit ends the wait; the
        // next line records which it was.
        never.wait_for(lock, stop, kHangLimit, [] { return false; });
        stopped = stop.stop_requested();
        return 0;
    };
    auto task = [&until_stopped]() -> asio::awaitable<void> {
        co_await run_blocking(until_stopped);
    };
    asio::co_spawn(*io, task(), asio::detached);
    auto begun = started.get_future();
    // Drives the context from this thread until the work has begun, for at most 1000 rounds of 10
    // ms, about 10 seconds.
    for (int round = 0;
         round < 1000 && begun.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready;
         ++round) {
        io->poll();
    }
    ASSERT_EQ(begun.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    // Returns only after the pool's threads are joined, so the flag has its final value when it is
    // read below.
    io.reset();
    EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace zemvari::async
