/*
 * Checks who may share the coroutine locks, who waits behind whom, and what a cancelled waiter
 * leaves behind. The queueing tests take a first hold with a try call, line up coroutines against
 * it on one io_context, and then cancel a waiter or release the hold. There, poll runs the
 * coroutines until they are stuck and run finishes them, which fixes the order of arrival. Only
 * the counter test uses several threads.
 */
#include "zemvari/async/async_lock.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace zemvari::async {
namespace {

namespace asio = boost::asio;

// Hands the worker to other ready coroutines once.
asio::awaitable<void> yield_once() {
    // Posting puts the rest of the coroutine behind the handlers already queued on its executor.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

TEST(AsyncRwLockTest, ReadersShareAndWritersExclude) {
    AsyncRwLock<int> lock(7);
    {
        auto first = lock.try_read();
        auto second = lock.try_read();
        ASSERT_TRUE(first && second);
        // Both guards point at the same value, so the sum is 7 + 7.
        EXPECT_EQ(**first + **second, 14);
        EXPECT_FALSE(lock.try_write());
    }
    {
        auto writer = lock.try_write();
        ASSERT_TRUE(writer);
        **writer = 8;
        EXPECT_FALSE(lock.try_read());
        EXPECT_FALSE(lock.try_write());
    }
    // Succeeds only because the writer's guard was destroyed at the end of the block above; the 8
    // it wrote stays in the lock.
    auto reader = lock.try_read();
    ASSERT_TRUE(reader);
    EXPECT_EQ(**reader, 8);
}

TEST(AsyncRwLockTest, QueuedWriterGoesFirstAndHoldsBackLaterReaders) {
    asio::io_context io;
    AsyncRwLock<int> lock(0);
    std::vector<std::string> order;
    auto held = lock.try_read();
    ASSERT_TRUE(held);

    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto value = co_await lock.write();
            *value = 1;
            order.push_back("writer");
        },
        asio::detached);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            co_await yield_once();  // arrive after the writer
            auto value = co_await lock.read();
            order.push_back("reader saw " + std::to_string(*value));
        },
        asio::detached);
    io.poll();

    // A reader holds the lock and a writer queues: nobody else gets in, not even a reader.
    EXPECT_TRUE(order.empty());
    EXPECT_FALSE(lock.try_read());
    // Drops the only hold, so the queued writer can go in, and the reader after it.
    held.reset();
    // No restart is needed after poll: the suspended coroutines still count as outstanding work,
    // so the context has not stopped.
    io.run();
    EXPECT_EQ(order, (std::vector<std::string>{"writer", "reader saw 1"}));
}

TEST(AsyncMutexTest, SerialisesCoroutinesOnSeveralThreads) {
    asio::thread_pool pool(2);
    AsyncMutex<int> counter(0);
    std::atomic<int> inside{0};
    std::atomic<int> most_inside{0};
    constexpr int kTasks = 64;

    std::vector<std::future<void>> done;
    for (int i = 0; i < kTasks; ++i) {
        done.push_back(asio::co_spawn(
            pool,
            [&]() -> asio::awaitable<void> {
                auto value = co_await counter.lock();
                // The separate load and store would lose updates if two tasks got in together, but
                // then the lost increments of the counter would show the failure too.
                most_inside = std::max(most_inside.load(), ++inside);
                // The value is read before the yield and written after it. If two tasks
                // overlapped, both could read 5 and both write 6, and the total would end below
                // 64.
                const int seen = *value;
                co_await yield_once();  // give the other worker a chance to break in
                *value = seen + 1;
                // Counted down while the guard still lives, so the next holder cannot see this
                // task as inside.
                --inside;
            },
            asio::use_future));
    }
    // get rethrows what a task threw, so a failed task is not lost.
    for (auto& task : done) task.get();
    pool.join();

    auto value = counter.try_lock();
    ASSERT_TRUE(value);
    EXPECT_EQ(**value, kTasks);
    EXPECT_EQ(most_inside.load(), 1);
}

TEST(AsyncRwLockTest, CancelledWaiterLeavesTheQueue) {
    asio::io_context io;
    AsyncRwLock<int> lock(0);
    auto reader = lock.try_read();
    ASSERT_TRUE(reader);

    asio::cancellation_signal cancel;
    bool aborted = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            try {
                auto value = co_await lock.write();
                *value = 1;
            } catch (const boost::system::system_error& error) {
                aborted = error.code() == asio::error::operation_aborted;
            }
        },
        asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    bool late_reader_ran = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            co_await yield_once();
            auto value = co_await lock.read();
            late_reader_ran = *value == 0;
        },
        asio::detached);
    io.poll();
    EXPECT_FALSE(late_reader_ran);  // waits behind the queued writer

    // The first reader still holds the lock here. The late reader can therefore only get in by
    // sharing it once the writer has left the queue.
    cancel.emit(asio::cancellation_type::terminal);
    io.run();
    EXPECT_TRUE(aborted);
    EXPECT_TRUE(late_reader_ran);
    reader.reset();
    // Needs both readers gone and an empty queue; the 0 shows that the cancelled writer never
    // wrote.
    auto writer = lock.try_write();
    ASSERT_TRUE(writer);
    EXPECT_EQ(**writer, 0);
}

TEST(AsyncMutexTest, CancellingAWaiterBetweenOthersKeepsTheirPlaces) {
    asio::io_context io;
    AsyncMutex<std::vector<int>> mutex;
    auto holder = mutex.try_lock();
    ASSERT_TRUE(holder);

    std::vector<asio::cancellation_signal> cancels(3);
    bool middle_aborted = false;
    for (int i = 0; i < 3; ++i) {
        asio::co_spawn(
            io,
            [&, i]() -> asio::awaitable<void> {
                try {
                    auto order = co_await mutex.lock();
                    order->push_back(i);
                } catch (const boost::system::system_error& error) {
                    middle_aborted = i == 1 && error.code() == asio::error::operation_aborted;
                }
            },
            asio::bind_cancellation_slot(cancels[i].slot(), asio::detached));
        // Polling after each spawn lets that coroutine reach the queue before the next one starts,
        // so the places are 0, 1, 2.
        io.poll();
    }
    cancels[1].emit(asio::cancellation_type::terminal);
    io.poll();
    EXPECT_TRUE(middle_aborted);
    holder.reset();
    io.run();
    auto order = mutex.try_lock();
    ASSERT_TRUE(order);
    // Each holder appends its own number, so the vector records the order of entry with the
    // cancelled 1 left out.
    EXPECT_EQ(**order, (std::vector<int>{0, 2}));
}

}  // namespace
}  // namespace zemvari::async
