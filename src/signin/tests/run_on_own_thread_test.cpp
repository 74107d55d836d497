// The hand-over of a blocking call's result to the awaiting coroutine on a multi-threaded pool,
// where the call may end before the wait begins, at the same time or after. Also built under
// ThreadSanitizer (preset "tsan"), which reports an unsynchronised hand-over even when the
// interleaving that loses a wake-up does not occur.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "zemvari/signin/run_on_own_thread.h"

namespace zemvari::signin {
namespace {

namespace asio = boost::asio;

asio::awaitable<std::string> hand_over(int call) {
    auto pending = start_on_own_thread([call] {
        // Every third call ends at once, the others a little later than the wait begins.
        if (call % 3 != 0) std::this_thread::sleep_for(std::chrono::microseconds(50 * (call % 7)));
        return "result " + std::to_string(call);
    });
    co_return co_await thread_result(std::move(pending));
}

TEST(RunOnOwnThreadTest, EveryResultReachesItsWaiterOnAMultiThreadedPool) {
    constexpr int kCalls = 400;
    // Bounds a lost wake-up, which would otherwise hang the test.
    constexpr auto kHangLimit = std::chrono::seconds(60);
    asio::thread_pool pool(4);
    std::vector<std::future<std::string>> results;
    for (int call = 0; call < kCalls; ++call) {
        results.push_back(asio::co_spawn(pool, hand_over(call), asio::use_future));
    }
    for (int call = 0; call < kCalls; ++call) {
        ASSERT_EQ(results[call].wait_for(kHangLimit), std::future_status::ready)
            << "call " << call << " was never woken";
        EXPECT_EQ(results[call].get(), "result " + std::to_string(call));
    }
    pool.join();
}

asio::awaitable<std::string> failing_call() {
    auto pending = start_on_own_thread(
        []() -> std::string { throw std::runtime_error("the blocking call failed"); });
    co_return co_await thread_result(std::move(pending));
}

TEST(RunOnOwnThreadTest, WhatTheCallThrowsReachesItsWaiter) {
    asio::thread_pool pool(2);
    auto result = asio::co_spawn(pool, failing_call(), asio::use_future);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    try {
        result.get();
        ADD_FAILURE() << "the waiter got no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "the blocking call failed");
    }
    pool.join();
}

}  // namespace
}  // namespace zemvari::signin
