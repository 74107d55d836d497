/*
 * Deals out executors in rotation through an atomic counter, or nothing when there are none.
 */
#include "zemvari/net/connection_executors.h"

namespace zemvari::net {

std::optional<boost::asio::any_io_executor> ConnectionExecutors::next() {
    if (executors_.empty()) return std::nullopt;
    return executors_[turn_.fetch_add(1, std::memory_order_relaxed) % executors_.size()];
}

}  // namespace zemvari::net
