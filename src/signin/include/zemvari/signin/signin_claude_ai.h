#pragma once
// The Claude web sign-in: an isolated in-app window on the login page whose cookies are polled
// until the session and the active-organisation cookies are both there.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "zemvari/core/vault_state.h"
#include "zemvari/platform/app.h"
#include "zemvari/signin/provider_endpoints.h"
#include "zemvari/signin/signin_result.h"

namespace zemvari::signin {

struct ClaudeCookiePolling {
    std::chrono::steady_clock::duration interval = std::chrono::seconds(2);
    std::chrono::steady_clock::duration time_limit = std::chrono::seconds(300);
};

struct ClaudeSession {
    std::string session_key;
    std::string org_id;
};

// The values of the first `sessionKey` and the first `lastActiveOrg` cookie (exact names), when
// both are in the list.
std::optional<ClaudeSession> find_claude_session(const std::vector<platform::Cookie>& cookies);

// Reads the window's cookies for `cookie_url` after every interval until both cookies are there;
// asks the window to close on every way out. "Sign-in timed out after 5 minutes" or
// "read cookies: {}".
boost::asio::awaitable<std::expected<ClaudeSession, std::string>> poll_claude_session(
    const platform::InAppWindow& window, std::string cookie_url, ClaudeCookiePolling polling);

// "Sign in to " and the host with an upper-case first letter.
std::string claude_window_title(const ProviderEndpoints& endpoints);

// The command.
boost::asio::awaitable<std::expected<SigninResult, std::string>> signin_claude_ai(
    const ProviderEndpoints& endpoints, const platform::AppHandle& app,
    std::shared_ptr<core::VaultState> state);

// The command's body with the polling settings given.
boost::asio::awaitable<std::expected<SigninResult, std::string>> run_claude_signin(
    const ProviderEndpoints& endpoints, const platform::AppHandle& app,
    const core::SecretStore& store, ClaudeCookiePolling polling);

}  // namespace zemvari::signin
