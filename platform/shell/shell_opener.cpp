#include "zemvari/platform/shell_opener.h"

#include <sys/wait.h>
extern "C" {  // glibc 2.36's header declares its functions without C linkage
#include <sys/pidfd.h>
}

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <optional>
#include <thread>

#include "zemvari/platform/child_program.h"

namespace zemvari::platform {

namespace asio = boost::asio;

namespace {

// The child's wait status once it has exited; nothing while it still runs (or when `block`
// waits for it).
std::optional<int> reap(pid_t child, bool block) {
    int status = 0;
    pid_t reaped = 0;
    do {
        reaped = ::waitpid(child, &status, block ? 0 : WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == 0) return std::nullopt;
    return reaped < 0 ? 0 : status;  // reaped by someone else: nothing to report
}

// An opener that outlives the wait is reaped whenever it ends.
void reap_later(pid_t child) {
    std::thread([child] { reap(child, true); }).detach();
}

// xdg-open's exit codes, as its manual lists them.
std::expected<void, std::string> verdict(int status) {
    if (WIFSIGNALED(status)) {
        return std::unexpected("xdg-open was ended by signal " + std::to_string(WTERMSIG(status)));
    }
    switch (const int code = WEXITSTATUS(status)) {
        case 0:
            return {};
        case 1:
            return std::unexpected("xdg-open refused its arguments (exit status 1)");
        case 2:
            return std::unexpected("xdg-open did not find it (exit status 2)");
        case 3:
            return std::unexpected("xdg-open found no program to open it (exit status 3)");
        case 4:
            return std::unexpected("xdg-open could not open it (exit status 4)");
        default:
            return std::unexpected("xdg-open failed (exit status " + std::to_string(code) + ")");
    }
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> open_with_default_handler_within(
    std::string target, std::chrono::milliseconds verdict_wait) {
    const std::expected<void, std::string> started;
    // The opener, and through it the handler it starts, gets stdin, stdout and stderr only: a
    // browser must not keep the app's sockets (a listening port stays taken while it runs).
    auto child = start_program({"xdg-open", std::move(target)});
    if (!child) co_return std::unexpected("start xdg-open: " + child.error());
    const int exit_descriptor = ::pidfd_open(*child, 0);
    if (exit_descriptor < 0) {
        // A kernel without process descriptors: its exit cannot be awaited without a thread.
        reap_later(*child);
        co_return started;
    }
    auto executor = co_await asio::this_coro::executor;
    asio::posix::stream_descriptor exited(executor, exit_descriptor);
    asio::steady_timer verdict_timer(executor, verdict_wait);
    using namespace asio::experimental::awaitable_operators;
    co_await (exited.async_wait(asio::posix::descriptor_base::wait_read,
                                asio::as_tuple(asio::use_awaitable)) ||
              verdict_timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (auto status = reap(*child, false)) co_return verdict(*status);
    reap_later(*child);
    co_return started;
}

asio::awaitable<std::expected<void, std::string>> open_with_default_handler(std::string target) {
    return open_with_default_handler_within(std::move(target), kOpenerVerdictWait);
}

}  // namespace zemvari::platform
