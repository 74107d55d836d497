#pragma once
// Locks for coroutines on Boost.Asio: waiting suspends the coroutine, never a worker thread.
//
// AsyncSharedMutex is the untyped core: first come, first served, so a waiting writer holds back
// readers that arrive after it. AsyncMutex<T> and AsyncRwLock<T> guard a value with it and hand
// out RAII guards. A coroutine cancelled while it waits leaves the queue and its co_await throws
// boost::system::system_error with boost::asio::error::operation_aborted.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <utility>

namespace zemvari::async {

class AsyncSharedMutex {
  public:
    AsyncSharedMutex();
    ~AsyncSharedMutex();
    AsyncSharedMutex(const AsyncSharedMutex&) = delete;
    AsyncSharedMutex& operator=(const AsyncSharedMutex&) = delete;

    boost::asio::awaitable<void> lock();
    boost::asio::awaitable<void> lock_shared();
    // Take the lock only if that needs no waiting (nobody holds it incompatibly or queues for it).
    bool try_lock();
    bool try_lock_shared();
    void unlock();
    void unlock_shared();

    // The queue and counts, shared with waiting coroutines; defined in the source file.
    struct State;

  private:
    std::shared_ptr<State> state_;
};

namespace detail {

// One hold of an AsyncSharedMutex, released when destroyed.
class LockHold {
  public:
    LockHold(AsyncSharedMutex& mutex, bool exclusive) : mutex_(&mutex), exclusive_(exclusive) {}
    LockHold(LockHold&& other) noexcept
        : mutex_(std::exchange(other.mutex_, nullptr)), exclusive_(other.exclusive_) {}
    LockHold& operator=(LockHold&& other) noexcept {
        if (this != &other) {
            release();
            mutex_ = std::exchange(other.mutex_, nullptr);
            exclusive_ = other.exclusive_;
        }
        return *this;
    }
    ~LockHold() { release(); }

  private:
    void release() {
        if (mutex_ == nullptr) return;
        if (exclusive_) {
            mutex_->unlock();
        } else {
            mutex_->unlock_shared();
        }
        mutex_ = nullptr;
    }

    AsyncSharedMutex* mutex_;
    bool exclusive_;
};

// Access to a guarded value for as long as the hold lives.
template <typename Value>
class Guard {
  public:
    Guard(LockHold hold, Value& value) : hold_(std::move(hold)), value_(&value) {}
    Value& operator*() const { return *value_; }
    Value* operator->() const { return value_; }

  private:
    LockHold hold_;
    Value* value_;
};

}  // namespace detail

// A value that one holder at a time may use. The lock must outlive its guards.
template <typename T>
class AsyncMutex {
  public:
    using Guard = detail::Guard<T>;

    AsyncMutex() = default;
    explicit AsyncMutex(T value) : value_(std::move(value)) {}

    boost::asio::awaitable<Guard> lock() {
        co_await mutex_.lock();
        co_return Guard(detail::LockHold(mutex_, true), value_);
    }
    std::optional<Guard> try_lock() {
        if (!mutex_.try_lock()) return std::nullopt;
        return Guard(detail::LockHold(mutex_, true), value_);
    }

  private:
    AsyncSharedMutex mutex_;
    T value_{};
};

// A value that many readers or one writer may use. The lock must outlive its guards.
template <typename T>
class AsyncRwLock {
  public:
    using ReadGuard = detail::Guard<const T>;
    using WriteGuard = detail::Guard<T>;

    AsyncRwLock() = default;
    explicit AsyncRwLock(T value) : value_(std::move(value)) {}

    boost::asio::awaitable<ReadGuard> read() {
        co_await mutex_.lock_shared();
        co_return ReadGuard(detail::LockHold(mutex_, false), value_);
    }
    boost::asio::awaitable<WriteGuard> write() {
        co_await mutex_.lock();
        co_return WriteGuard(detail::LockHold(mutex_, true), value_);
    }
    // A read that never waits: nothing when a writer holds the lock or is queued for it.
    std::optional<ReadGuard> try_read() {
        if (!mutex_.try_lock_shared()) return std::nullopt;
        return ReadGuard(detail::LockHold(mutex_, false), value_);
    }
    std::optional<WriteGuard> try_write() {
        if (!mutex_.try_lock()) return std::nullopt;
        return WriteGuard(detail::LockHold(mutex_, true), value_);
    }

  private:
    AsyncSharedMutex mutex_;
    T value_{};
};

}  // namespace zemvari::async
