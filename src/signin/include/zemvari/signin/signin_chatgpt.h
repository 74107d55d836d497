#pragma once
// The ChatGPT sign-in: OAuth with PKCE through the system browser and a one-shot loopback
// listener; the tokens land in the vault.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "zemvari/core/vault_state.h"
#include "zemvari/platform/shell_opener.h"
#include "zemvari/signin/provider_endpoints.h"
#include "zemvari/signin/signin_result.h"

namespace zemvari::signin {

inline constexpr std::chrono::seconds kChatgptSigninTimeLimit{300};

// Hands the authorization URL to the user's browser; ends once it has been launched (an opener
// that still runs may yet fail), or with the opener's failure.
using UrlOpener =
    std::function<boost::asio::awaitable<std::expected<platform::OpenedTarget, std::string>>(
        std::string url)>;

struct ChatgptSigninSettings {
    UrlOpener open_url;
    std::chrono::steady_clock::duration time_limit = kChatgptSigninTimeLimit;
};

// The whole flow; the first failure ends it with its text.
boost::asio::awaitable<std::expected<SigninResult, std::string>> run_chatgpt_signin(
    const ProviderEndpoints& endpoints, const core::SecretStore& store,
    ChatgptSigninSettings settings);

// The command: the flow with the OS shell opener and the five-minute limit.
boost::asio::awaitable<std::expected<SigninResult, std::string>> signin_chatgpt(
    const ProviderEndpoints& endpoints, std::shared_ptr<core::VaultState> state);

}  // namespace zemvari::signin
