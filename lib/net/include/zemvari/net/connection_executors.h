#pragma once
// The worker executors a runtime offers its servers, so that connections are spread over its
// threads.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>

#include <atomic>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace zemvari::net {

// The executors new connections are spread over: a service of the runtime's main context,
// filled by the runtime. Elsewhere it stays empty and a server keeps its connections on strands
// of its own context.
class ConnectionExecutors : public boost::asio::execution_context::service {
  public:
    using key_type = ConnectionExecutors;
    static inline boost::asio::execution_context::id id;

    explicit ConnectionExecutors(boost::asio::execution_context& owner)
        : boost::asio::execution_context::service(owner) {}
    void assign(std::vector<boost::asio::any_io_executor> executors) {
        executors_ = std::move(executors);
    }
    // The next executor, in turn; nothing when none was assigned.
    std::optional<boost::asio::any_io_executor> next();

  private:
    void shutdown() override {}

    std::vector<boost::asio::any_io_executor> executors_;
    std::atomic<std::size_t> turn_{0};
};

}  // namespace zemvari::net
