#pragma once
// Opens a URL or a folder with the user's default handler (browser, mail program, file manager).

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <string>

namespace zemvari::platform {

// How long the opener's exit is awaited. xdg-open fails within moments when nothing can open
// the target; one still running after this has handed over to a handler that stays in the
// foreground (some fallbacks run the browser itself), so it counts as started.
inline constexpr std::chrono::milliseconds kOpenerVerdictWait{2000};

// Starts `xdg-open` with the target as its one argument (start_program: without a shell, with
// the user's environment and limits and none of this process's descriptors but stdin, stdout
// and stderr), then waits on the calling coroutine's
// executor (no thread blocks) until it exits or `verdict_wait` has passed. Fails with
// "start xdg-open: {}" when it cannot be started, and with what went wrong when it exits
// unsuccessfully ("xdg-open found no program to open it (exit status 3)").
boost::asio::awaitable<std::expected<void, std::string>> open_with_default_handler_within(
    std::string target, std::chrono::milliseconds verdict_wait);

// The same, waiting kOpenerVerdictWait.
boost::asio::awaitable<std::expected<void, std::string>> open_with_default_handler(
    std::string target);

}  // namespace zemvari::platform
