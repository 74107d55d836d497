#include "zemvari/async/async_lock.h"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

namespace zemvari::async {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

struct Waiter {
    std::uint64_t id;
    bool exclusive;
    asio::any_completion_handler<void(error_code)> handler;
    // Keeps the waiter's executor from running out of work while it waits.
    asio::any_io_executor work;
};

// Resumes each waiter on its own executor, never inline in the caller.
void complete(std::vector<Waiter> waiters, error_code result) {
    for (auto& waiter : waiters) {
        auto work = std::move(waiter.work);
        asio::post(work, [handler = std::move(waiter.handler), result]() mutable {
            std::move(handler)(result);
        });
    }
}

}  // namespace

struct AsyncSharedMutex::State {
    std::mutex mutex;
    std::size_t readers = 0;
    bool writer = false;
    // A list: erasing a cancelled waiter must not move the others (Boost 1.81's
    // any_completion_handler move assignment recurses without end).
    std::list<Waiter> queue;
    std::uint64_t next_id = 0;

    bool compatible(bool exclusive) const { return exclusive ? !writer && readers == 0 : !writer; }

    void take(bool exclusive) {
        if (exclusive) {
            writer = true;
        } else {
            ++readers;
        }
    }

    bool try_take(bool exclusive) {
        std::lock_guard lock(mutex);
        if (!queue.empty() || !compatible(exclusive)) return false;
        take(exclusive);
        return true;
    }

    // Moves the waiters at the front of the queue that may hold the lock now out of it.
    std::vector<Waiter> admit_front() {
        std::vector<Waiter> admitted;
        while (!queue.empty() && compatible(queue.front().exclusive)) {
            take(queue.front().exclusive);
            admitted.push_back(std::move(queue.front()));
            queue.pop_front();
        }
        return admitted;
    }

    void release(bool exclusive) {
        std::vector<Waiter> admitted;
        {
            std::lock_guard lock(mutex);
            if (exclusive) {
                writer = false;
            } else {
                --readers;
            }
            admitted = admit_front();
        }
        complete(std::move(admitted), {});
    }
};

namespace {

// Installed in the waiting coroutine's cancellation slot: takes the waiter out of the queue.
struct CancelWaiter {
    std::weak_ptr<AsyncSharedMutex::State> state_ref;
    std::uint64_t id;

    void operator()(asio::cancellation_type type) const {
        if (type == asio::cancellation_type::none) return;
        auto state = state_ref.lock();
        if (!state) return;
        std::vector<Waiter> cancelled;
        std::vector<Waiter> admitted;
        {
            std::lock_guard lock(state->mutex);
            auto found = std::ranges::find(state->queue, id, &Waiter::id);
            if (found == state->queue.end()) return;
            cancelled.push_back(std::move(*found));
            state->queue.erase(found);
            // A writer that left the front may let the readers behind it in.
            admitted = state->admit_front();
        }
        complete(std::move(cancelled), asio::error::operation_aborted);
        complete(std::move(admitted), {});
    }
};

asio::awaitable<void> acquire(std::shared_ptr<AsyncSharedMutex::State> state, bool exclusive) {
    if (state->try_take(exclusive)) co_return;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(error_code)>(
        [&state, exclusive](auto handler) {
            asio::any_io_executor work = asio::prefer(asio::get_associated_executor(handler),
                                                      asio::execution::outstanding_work.tracked);
            // Erase the type first: the erased handler installs its own cancellation state in
            // the caller's slot, and ours goes behind it.
            asio::any_completion_handler<void(error_code)> erased(std::move(handler));
            std::unique_lock lock(state->mutex);
            if (state->queue.empty() && state->compatible(exclusive)) {
                state->take(exclusive);
                lock.unlock();
                std::vector<Waiter> now;
                now.push_back({0, exclusive, std::move(erased), std::move(work)});
                complete(std::move(now), {});
                return;
            }
            const std::uint64_t id = state->next_id++;
            auto slot = erased.get_cancellation_slot();
            if (slot.is_connected()) slot.template emplace<CancelWaiter>(state, id);
            state->queue.push_back({id, exclusive, std::move(erased), std::move(work)});
        },
        asio::use_awaitable);
}

}  // namespace

AsyncSharedMutex::AsyncSharedMutex() : state_(std::make_shared<State>()) {}

AsyncSharedMutex::~AsyncSharedMutex() {
    // Waiters that never got the lock are dropped outside the internal mutex.
    std::list<Waiter> orphaned;
    {
        std::lock_guard lock(state_->mutex);
        orphaned.swap(state_->queue);
    }
}

asio::awaitable<void> AsyncSharedMutex::lock() {
    return acquire(state_, true);
}
asio::awaitable<void> AsyncSharedMutex::lock_shared() {
    return acquire(state_, false);
}
bool AsyncSharedMutex::try_lock() {
    return state_->try_take(true);
}
bool AsyncSharedMutex::try_lock_shared() {
    return state_->try_take(false);
}
void AsyncSharedMutex::unlock() {
    state_->release(true);
}
void AsyncSharedMutex::unlock_shared() {
    state_->release(false);
}

}  // namespace zemvari::async
