#pragma once
// A connection's turns on its worker thread. Sessions read and answer in the call that finds
// bytes ready, without a trip through the scheduler; a client that always has bytes ready would
// then hold the thread, so after a run of turns that did not wait the session lets the thread's
// other connections go first.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zemvari::net {

// Turns in a row without waiting for the peer: a pipelining client's requests are still
// answered in batches, and one connection cannot starve the others of its thread.
inline constexpr int kTurnsBeforeYield = 16;

class FairTurns {
  public:
    // The connection waited for its peer: its run of turns starts again.
    void waited() { turns_ = 0; }

    // Counts a turn; true when the session should yield the thread before taking it.
    bool must_yield() {
        if (++turns_ < kTurnsBeforeYield) return false;
        turns_ = 0;
        return true;
    }

  private:
    int turns_ = 0;
};

// Lets the other connections of executor's thread run first.
inline boost::asio::awaitable<void> give_way(boost::asio::any_io_executor executor) {
    co_await boost::asio::post(executor, boost::asio::use_awaitable);
}

}  // namespace zemvari::net
