#pragma once
// The write side of a connection under a progress deadline: every write_some of the stream below
// must complete within the send time-out, and the deadline is cleared once it has, so a
// connection that has nothing to write (an event stream between events) waits without one.
// Meets Asio's AsyncWriteStream requirements; the stream and the deadline must outlive it.

#include "connection_deadline.h"

#include <boost/asio/compose.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <utility>

namespace zemvari::net {

template <typename Stream>
class SendProgressStream {
  public:
    using executor_type = typename Stream::executor_type;

    SendProgressStream(Stream& next, ConnectionDeadline& deadline, std::chrono::milliseconds limit)
        : next_(next), deadline_(deadline), limit_(limit) {}

    executor_type get_executor() { return next_.get_executor(); }

    template <typename ConstBuffers, typename Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            [this, buffers, started = false](auto& self, boost::system::error_code ec = {},
                                             std::size_t written = 0) mutable {
                if (!started) {
                    started = true;
                    deadline_.expire_after(limit_);
                    next_.async_write_some(buffers, std::move(self));
                    return;
                }
                deadline_.clear();
                self.complete(ec, written);
            },
            token, next_);
    }

  private:
    Stream& next_;
    ConnectionDeadline& deadline_;
    std::chrono::milliseconds limit_;
};

}  // namespace zemvari::net
