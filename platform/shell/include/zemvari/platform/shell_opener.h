#pragma once
// Opens a URL or a folder with the user's default handler (browser, mail program, file manager).

#include <expected>
#include <string>
#include <string_view>

namespace zemvari::platform {

// Starts `xdg-open` with the target as its one argument, without a shell, and returns once it
// has started; it does not wait for the handler. Fails when xdg-open cannot be started.
std::expected<void, std::string> open_with_default_handler(std::string_view target);

}  // namespace zemvari::platform
