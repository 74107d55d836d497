/*
 * Keeps one optional value and a list of parked completion handlers under a single mutex, so a
 * waiter either finds the value or is in the list before set can swap it out. The first set takes
 * the whole list at once and passes each handler on with its own copy of the value, so T must be
 * copyable. A wait that comes after it is not parked but resumed straight away.
 */
#pragma once
// A value set once that coroutines on Boost.Asio wait for, each resumed on its own executor.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zemvari::async {

// A value that is set once; waiters get it, each resumed on its own executor. Thread-safe.
template <typename T>
class AsyncLatch {
  public:
    // The first value counts; later ones are ignored.
    void set(T value) {
        std::vector<Waiter> waiting;
        {
            std::lock_guard lock(mutex_);
            if (value_) return;
            value_ = std::move(value);
            waiting.swap(waiters_);
        }
        // Posts outside the mutex. Reading value_ without the lock works here because nothing
        // writes it again after the first set.
        for (auto& [handler, work] : waiting) resume(std::move(handler), work, *value_);
    }

    std::optional<T> value() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    boost::asio::awaitable<T> wait() {
        auto initiation = [this](auto handler) {
            // Tracked work keeps the waiter's context from running out of work, and its run from
            // returning, while the handler sits in the list.
            boost::asio::any_io_executor work =
                boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                    boost::asio::execution::outstanding_work.tracked);
            std::unique_lock lock(mutex_);
            if (value_) {
                const T value = *value_;
                lock.unlock();
                resume(Handler(std::move(handler)), work, value);
                return;
            }
            waiters_.emplace_back(Handler(std::move(handler)), std::move(work));
        };
        T value =
            co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(T)>(
                initiation, boost::asio::use_awaitable);
        co_return value;
    }

  private:
    using Handler = boost::asio::any_completion_handler<void(T)>;
    using Waiter = std::pair<Handler, boost::asio::any_io_executor>;

    static void resume(Handler handler, const boost::asio::any_io_executor& work, T value) {
        // Posting instead of calling means the coroutine never continues inside the set or wait
        // that released it.
        boost::asio::post(work, [handler = std::move(handler), value]() mutable {
            std::move(handler)(std::move(value));
        });
    }

    mutable std::mutex mutex_;
    std::optional<T> value_;
    std::vector<Waiter> waiters_;
};

}  // namespace zemvari::async
