#pragma once
// Blocking work for the sync commands and the start loop: run on the blocking pool of the
// calling coroutine's runtime, never on one of its async workers.

#include <exception>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "zemvari/async/blocking_pool.h"

namespace zemvari::syncd_app {

// fn's result, or the text of what ended the task without one (an exception it threw).
template <typename Fn>
boost::asio::awaitable<std::expected<std::invoke_result_t<Fn>, std::string>> run_blocking_task(
    Fn fn) {
    using Outcome = std::expected<std::invoke_result_t<Fn>, std::string>;
    auto guarded = [&fn]() -> Outcome {
        try {
            return Outcome(fn());
        } catch (const std::exception& error) {
            return std::unexpected(std::string("task failed: ") + error.what());
        } catch (...) {
            return std::unexpected(std::string("task failed"));
        }
    };
    co_return co_await async::run_blocking(guarded);
}

}  // namespace zemvari::syncd_app
