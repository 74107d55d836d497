#pragma once
// Where the log lives, for the page's diagnostics card.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>

namespace zemvari::core {

// The log folder's full path as text (bytes that are not UTF-8 become U+FFFD). Does not create
// it. Fails with "resolve log directory: {}".
std::expected<std::string, std::string> log_dir_path();

// Creates the log folder when missing and opens it in the file manager, awaiting the opener's
// verdict on the caller's executor. Fails with "resolve log directory: {}", "create log
// directory: {}" or "open log directory: {}".
boost::asio::awaitable<std::expected<void, std::string>> open_log_dir();

}  // namespace zemvari::core
