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

// An opener that has not exited yet.
struct OpenedTarget::Running {
    asio::posix::stream_descriptor exited;  // its process descriptor: readable once it has exited
    pid_t child;
};

OpenedTarget::OpenedTarget() = default;

OpenedTarget::OpenedTarget(std::unique_ptr<Running> running) : running_(std::move(running)) {}

OpenedTarget::OpenedTarget(OpenedTarget&&) noexcept = default;

OpenedTarget& OpenedTarget::operator=(OpenedTarget&& other) noexcept {
    if (this != &other) {
        reap_when_exited(std::move(running_));
        running_ = std::move(other.running_);
    }
    return *this;
}

OpenedTarget::~OpenedTarget() {
    reap_when_exited(std::move(running_));
}

// Nobody waits for the opener any more; it is still reaped when it exits. The wait ends with its
// executor's context, as the process quits.
void OpenedTarget::reap_when_exited(std::unique_ptr<Running> running) {
    if (!running) return;
    asio::posix::stream_descriptor& exited = running->exited;
    exited.async_wait(asio::posix::descriptor_base::wait_read,
                      [running = std::move(running)](const boost::system::error_code&) {
                          reap(running->child, false);
                      });
}

asio::awaitable<std::string> OpenedTarget::late_failure() {
    if (running_) {
        auto [error] = co_await running_->exited.async_wait(asio::posix::descriptor_base::wait_read,
                                                            asio::as_tuple(asio::use_awaitable));
        if (error == asio::error::operation_aborted) co_return std::string();
        if (!error) {
            const std::optional<int> status = reap(running_->child, false);
            running_.reset();
            if (status) {
                if (auto outcome = verdict(*status); !outcome) co_return std::move(outcome.error());
            }
        }
    }
    // Handed over: nothing more comes of this opener.
    asio::steady_timer never(co_await asio::this_coro::executor,
                             asio::steady_timer::time_point::max());
    co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return std::string();
}

asio::awaitable<std::expected<OpenedTarget, std::string>> open_with_default_handler_within(
    std::string target, std::chrono::milliseconds verdict_wait) {
    // The opener, and through it the handler it starts, gets stdin, stdout and stderr only: a
    // browser must not keep the app's sockets (a listening port stays taken while it runs).
    auto child = start_program({"xdg-open", std::move(target)});
    if (!child) co_return std::unexpected("start xdg-open: " + child.error());
    const int exit_descriptor = ::pidfd_open(*child, 0);
    if (exit_descriptor < 0) {
        // A kernel without process descriptors: its exit cannot be awaited without a thread.
        std::thread([child = *child] { reap(child, true); }).detach();
        co_return OpenedTarget();
    }
    auto running = std::make_unique<OpenedTarget::Running>(
        asio::posix::stream_descriptor(co_await asio::this_coro::executor, exit_descriptor),
        *child);
    asio::steady_timer verdict_timer(running->exited.get_executor(), verdict_wait);
    using namespace asio::experimental::awaitable_operators;
    co_await (running->exited.async_wait(asio::posix::descriptor_base::wait_read,
                                         asio::as_tuple(asio::use_awaitable)) ||
              verdict_timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (auto status = reap(*child, false)) {
        auto outcome = verdict(*status);
        if (!outcome) co_return std::unexpected(std::move(outcome.error()));
        co_return OpenedTarget();
    }
    co_return OpenedTarget(std::move(running));
}

asio::awaitable<std::expected<OpenedTarget, std::string>> open_with_default_handler(
    std::string target) {
    return open_with_default_handler_within(std::move(target), kOpenerVerdictWait);
}

}  // namespace zemvari::platform
