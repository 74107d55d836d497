/*
 * Signs in to Claude through an in-app window and stores the session found in its cookies.
 * run_claude_signin opens the window on the login page, poll_claude_session reads the cookies at a
 * fixed interval until both needed ones are there, and the two values are then written to the
 * secret store. Each return from the polling loop asks the window to close first; the
 * ProviderWindow held by run_claude_signin then releases it and its profile folder.
 */
#include "zemvari/signin/signin_claude_ai.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>

#include "zemvari/signin/provider_window.h"
#include "zemvari/text/ascii_case.h"

namespace zemvari::signin {

namespace {

constexpr std::string_view kWindowLabel = "claude-signin";
constexpr std::string_view kSessionCookie = "sessionKey";
constexpr std::string_view kOrgCookie = "lastActiveOrg";

// Falls back to the whole origin text when it does not parse, so the title and the final message
// still name something.
std::string origin_host(const ProviderEndpoints& endpoints) {
    auto parsed = boost::urls::parse_absolute_uri(endpoints.claude_origin);
    return text::ascii_lowercase(parsed ? std::string_view(parsed->host())
                                        : std::string_view(endpoints.claude_origin));
}

// The first cookie of that name wins. The pointer leads into the given vector and is valid only as
// long as that is unchanged.
const std::string* first_value(const std::vector<platform::Cookie>& cookies,
                               std::string_view name) {
    for (const auto& cookie : cookies) {
        if (cookie.name == name) return &cookie.value;
    }
    return nullptr;
}

}  // namespace

std::optional<ClaudeSession> find_claude_session(const std::vector<platform::Cookie>& cookies) {
    const std::string* session = first_value(cookies, kSessionCookie);
    const std::string* org = first_value(cookies, kOrgCookie);
    // One cookie alone is not a session yet; the poll goes on until both are present. An empty
    // value still counts as present.
    if (!session || !org) return std::nullopt;
    return ClaudeSession{*session, *org};
}

boost::asio::awaitable<std::expected<ClaudeSession, std::string>> poll_claude_session(
    const platform::InAppWindow& window, std::string cookie_url, ClaudeCookiePolling polling) {
    auto executor = co_await boost::asio::this_coro::executor;
    const auto deadline = std::chrono::steady_clock::now() + polling.time_limit;
    boost::asio::steady_timer timer(executor);
    for (;;) {
        // Checked before the wait and not after it, so the last cookie read can come up to one
        // interval past the deadline.
        if (std::chrono::steady_clock::now() > deadline) {
            (void)window.close();
            co_return std::unexpected("Sign-in timed out after 5 minutes");
        }
        timer.expires_after(polling.interval);
        co_await timer.async_wait(boost::asio::use_awaitable);
        auto cookies = window.cookies(cookie_url);
        if (!cookies) {
            (void)window.close();
            co_return std::unexpected("read cookies: " + cookies.error());
        }
        if (auto session = find_claude_session(*cookies)) {
            (void)window.close();
            co_return std::move(*session);
        }
    }
}

// Only the first letter is raised: host "localhost" gives "Sign in to Localhost".
std::string claude_window_title(const ProviderEndpoints& endpoints) {
    std::string host = origin_host(endpoints);
    if (!host.empty()) host[0] = text::ascii_upper(host[0]);
    return "Sign in to " + host;
}

boost::asio::awaitable<std::expected<SigninResult, std::string>> run_claude_signin(
    const ProviderEndpoints& endpoints, const platform::AppHandle& app,
    const core::SecretStore& store, ClaudeCookiePolling polling) {
    // The last argument asks for an isolated profile, so each attempt gets a new folder path.
    auto window = open_provider_webview(app, kWindowLabel, endpoints.claude_origin + "/login",
                                        claude_window_title(endpoints), true);
    if (!window) co_return std::unexpected(std::move(window.error()));
    // Released on every way out, after the window was asked to close.
    ProviderWindow provider_window = std::move(*window);

    auto session =
        co_await poll_claude_session(*provider_window.window, endpoints.claude_origin, polling);
    if (!session) co_return std::unexpected(std::move(session.error()));

    if (auto written = store.write("claude_ai_session_cookie", session->session_key); !written) {
        co_return std::unexpected(std::move(written.error()));
    }
    // The result, which lists both keys as saved, is built only after this second write has
    // succeeded too.
    if (auto written = store.write("claude_ai_org_id", session->org_id); !written) {
        co_return std::unexpected(std::move(written.error()));
    }
    co_return SigninResult{"claude_ai",
                           {"claude_ai_session_cookie", "claude_ai_org_id"},
                           "Captured sessionKey + lastActiveOrg from " + origin_host(endpoints)};
}

boost::asio::awaitable<std::expected<SigninResult, std::string>> signin_claude_ai(
    const ProviderEndpoints& endpoints, const platform::AppHandle& app,
    std::shared_ptr<core::VaultState> state) {
    co_return co_await run_claude_signin(endpoints, app, state->store(), ClaudeCookiePolling{});
}

}  // namespace zemvari::signin
