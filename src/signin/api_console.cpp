/*
 * Maps a provider slug to a key page and opens that page in an in-app window. The coroutine
 * forwards to the plain function, which looks up the slug, opens the window and passes on either
 * failure as text.
 */
#include "zemvari/signin/api_console.h"

#include "zemvari/signin/provider_window.h"

namespace zemvari::signin {

std::optional<ApiConsolePage> api_console_page(const ProviderEndpoints& endpoints,
                                               std::string_view slug) {
    // Built on each call because the addresses depend on the given endpoints. The slug, label and
    // title view string literals, so a returned copy stays valid after this table is gone; the
    // address is an owned string.
    const std::array<ApiConsolePage, 3> api_console_pages{{
        {"openai-api", "openai-console", endpoints.openai_platform_origin + "/api-keys",
         "OpenAI API keys"},
        {"gemini-api", "gemini-console", endpoints.gemini_origin + "/app/apikey",
         "Google Gemini API keys"},
        {"anthropic-api", "anthropic-console",
         endpoints.anthropic_console_origin + "/settings/admin-keys", "Anthropic Admin keys"},
    }};
    for (const auto& page : api_console_pages) {
        if (page.slug == slug) return page;
    }
    return std::nullopt;
}

std::expected<void, std::string> open_api_console_window(const ProviderEndpoints& endpoints,
                                                         const platform::AppHandle& app,
                                                         std::string_view slug) {
    auto page = api_console_page(endpoints, slug);
    if (!page) return std::unexpected("unknown provider slug: " + std::string(slug));
    // Released at once: no profile folder, and the window stays open. A second press while it
    // is open brings it to the front and answers as the first did.
    auto window = open_provider_webview(app, page->label, page->url, page->title, false,
                                        WhenOpen::BringForward);
    if (!window) return std::unexpected(std::move(window.error()));
    return {};
}

// The slug is taken by value so that the coroutine frame owns it. The endpoints and app are held
// by reference and must outlive the coroutine, whose body runs only once it is awaited.
boost::asio::awaitable<std::expected<void, std::string>> open_api_console(
    const ProviderEndpoints& endpoints, const platform::AppHandle& app, std::string slug) {
    co_return open_api_console_window(endpoints, app, slug);
}

}  // namespace zemvari::signin
