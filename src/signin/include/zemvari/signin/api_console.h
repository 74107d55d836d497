#pragma once
// The in-app windows on the paid APIs' key pages; the user pastes the key into the page's form.

#include <boost/asio/awaitable.hpp>

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zemvari/platform/app.h"
#include "zemvari/signin/provider_endpoints.h"

namespace zemvari::signin {

struct ApiConsolePage {
    std::string_view slug;
    std::string_view label;
    std::string url;
    std::string_view title;
};

// The row of `api_console_pages` for the slug (exact, case-sensitive), if there is one.
std::optional<ApiConsolePage> api_console_page(const ProviderEndpoints& endpoints,
                                               std::string_view slug);

// Opens the slug's key page on the app's default profile and releases the window at once, or
// brings its window to the front when it is still open; "unknown provider slug: {}" for a slug
// outside the table.
std::expected<void, std::string> open_api_console_window(const ProviderEndpoints& endpoints,
                                                         const platform::AppHandle& app,
                                                         std::string_view slug);

// The command.
boost::asio::awaitable<std::expected<void, std::string>> open_api_console(
    const ProviderEndpoints& endpoints, const platform::AppHandle& app, std::string slug);

}  // namespace zemvari::signin
