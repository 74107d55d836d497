#pragma once
// What quitting needs of the sync side: every sync operation (a command, the host thread's
// start) passes the gate while it runs; closing it refuses new ones, cuts the waits between
// start attempts short and lets the quitting thread wait until the last one has ended.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace zemvari::syncd_app {

// The error of an operation refused, or a start loop ended, because the application is closing.
// It names no start failure, so no retry follows it.
inline constexpr std::string_view kClosingError = "the application is closing";

class QuitGate {
  public:
    // One operation in progress; the gate counts it until it is destroyed.
    class Pass {
      public:
        explicit Pass(QuitGate& gate) : gate_(&gate) {}
        Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
        Pass& operator=(Pass&&) = delete;
        Pass(const Pass&) = delete;
        ~Pass();

      private:
        QuitGate* gate_;
    };

    QuitGate() = default;
    QuitGate(const QuitGate&) = delete;
    QuitGate& operator=(const QuitGate&) = delete;

    // A pass for one operation, or nothing once the gate is closed.
    std::optional<Pass> enter();
    bool closed() const;

    // Sleeps on the caller's executor for the wait, or less: closing the gate ends it at once.
    boost::asio::awaitable<void> wait(std::chrono::seconds wait);

    // Refuses new operations and ends every wait in progress. Any thread.
    void close();
    // Blocks until every pass is gone. Not for a thread that an operation needs to go on.
    void wait_until_idle();

    // One wait in progress; its timer is touched only under its own mutex.
    struct PendingWait;

  private:
    void leave();

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    bool closed_ = false;
    std::size_t passes_ = 0;
    std::set<std::shared_ptr<PendingWait>> waits_;
};

}  // namespace zemvari::syncd_app
