#pragma once
// Opens a URL or a folder with the user's default handler (browser, mail program, file manager).

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <string>

namespace zemvari::platform {

// How long the opener's exit is awaited. xdg-open fails within moments when nothing can open
// the target; one still running after this has handed over to a handler that stays in the
// foreground (some fallbacks run the browser itself), or is slow to fail on a loaded machine, so
// it counts as started and is watched from then on.
inline constexpr std::chrono::milliseconds kOpenerVerdictWait{2000};

// A target whose opener did not fail within its verdict wait. An opener still running then is
// watched on the executor it was started from (no thread blocks) and reaped when it exits,
// whether or not anyone still waits for it.
class OpenedTarget {
  public:
    // One whose opener has ended already.
    OpenedTarget();
    ~OpenedTarget();
    OpenedTarget(OpenedTarget&&) noexcept;
    OpenedTarget& operator=(OpenedTarget&&) noexcept;

    // Ends with the opener's failure once it exits unsuccessfully after the verdict wait, with
    // the text a failure within the wait gives; never ends otherwise, so it is raced with what it
    // may cut short.
    boost::asio::awaitable<std::string> late_failure();

  private:
    struct Running;
    explicit OpenedTarget(std::unique_ptr<Running> running);
    static void reap_when_exited(std::unique_ptr<Running> running);
    friend boost::asio::awaitable<std::expected<OpenedTarget, std::string>>
    open_with_default_handler_within(std::string target, std::chrono::milliseconds verdict_wait);

    std::unique_ptr<Running> running_;
};

// Starts `xdg-open` with the target as its one argument (start_program: without a shell, with
// the user's environment and limits and none of this process's descriptors but stdin, stdout
// and stderr), then waits on the calling coroutine's executor (no thread blocks) until it exits
// or `verdict_wait` has passed. Fails with "start xdg-open: {}" when it cannot be started, and
// with what went wrong when it exits unsuccessfully within the wait ("xdg-open found no program
// to open it (exit status 3)").
boost::asio::awaitable<std::expected<OpenedTarget, std::string>> open_with_default_handler_within(
    std::string target, std::chrono::milliseconds verdict_wait);

// The same, waiting kOpenerVerdictWait.
boost::asio::awaitable<std::expected<OpenedTarget, std::string>> open_with_default_handler(
    std::string target);

}  // namespace zemvari::platform
