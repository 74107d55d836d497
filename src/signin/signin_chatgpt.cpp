#include "zemvari/signin/signin_chatgpt.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <variant>

#include "zemvari/platform/shell_opener.h"
#include "zemvari/signin/chatgpt_oauth.h"
#include "zemvari/signin/oauth_callback.h"
#include "zemvari/signin/pkce.h"
#include "zemvari/signin/token_exchange.h"

namespace zemvari::signin {

namespace {

constexpr std::size_t kStateBytes = 16;

std::string could_not_open(const std::string& cause) {
    return "Could not open ChatGPT sign-in: " + cause;
}

// The callback's outcome, or the failure of an opener that fails after its verdict wait (slow
// on a loaded machine), whichever comes first.
boost::asio::awaitable<std::variant<CallbackOutcome, std::string>> callback_or_late_failure(
    CallbackListener listener, std::string state, boost::asio::steady_timer& timer,
    platform::OpenedTarget& opened) {
    using namespace boost::asio::experimental::awaitable_operators;
    co_return co_await (await_oauth_callback(std::move(listener), std::move(state), timer) ||
                        opened.late_failure());
}

}  // namespace

// g++ 12 at -O2 reports Asio's coroutine frame deallocation in this function as mismatched
// with its allocation (a false positive of the compiler: both are the frame's own operators).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
boost::asio::awaitable<std::expected<SigninResult, std::string>> run_chatgpt_signin(
    const ProviderEndpoints& endpoints, const core::SecretStore& store,
    ChatgptSigninSettings settings) {
    const std::string verifier = pkce_code_verifier();
    const std::string challenge = pkce_challenge_s256(verifier);
    const std::string state = pkce_random_token(kStateBytes);

    auto executor = co_await boost::asio::this_coro::executor;
    auto listener = bind_callback_listener(executor);
    if (!listener) co_return std::unexpected(std::move(listener.error()));
    auto url = chatgpt_authorize_url(endpoints, challenge, state);
    if (!url) co_return std::unexpected(std::move(url.error()));
    auto opened = co_await settings.open_url(std::move(*url));
    if (!opened) co_return std::unexpected(could_not_open(opened.error()));

    // The limit starts once the browser has been launched. An opener that fails later ends the
    // sign-in as one that failed at once does.
    boost::asio::steady_timer timer(executor, settings.time_limit);
    auto waited = co_await callback_or_late_failure(std::move(*listener), state, timer, *opened);
    if (waited.index() == 1) co_return std::unexpected(could_not_open(std::get<1>(waited)));
    CallbackOutcome callback = std::get<0>(std::move(waited));
    switch (callback.end) {
        case CallbackEnd::Code:
            break;
        case CallbackEnd::Error:
            co_return std::unexpected(std::move(callback.text));
        case CallbackEnd::TimedOut:
            co_return std::unexpected(
                "Sign-in did not complete within 5 minutes. If you cancelled in the browser, "
                "click Connect to try again.");
    }

    auto tokens = co_await exchange_chatgpt_code(endpoints, std::move(callback.text), verifier);
    if (!tokens) co_return std::unexpected(std::move(tokens.error()));
    if (tokens->access_token.empty()) {
        co_return std::unexpected("OAuth code exchange failed: missing access_token");
    }
    auto account = read_chatgpt_account(endpoints, *tokens);
    if (!account) co_return std::unexpected(std::move(account.error()));

    SigninResult result{
        "chatgpt", {}, "Signed in with OpenAI OAuth and saved ChatGPT bearer credentials."};
    auto save = [&](std::string_view key, std::string_view value) {
        auto written = store.write(key, value);
        if (written) result.saved_keys.emplace_back(key);
        return written;
    };
    if (auto written = save("chatgpt_access_token", tokens->access_token); !written) {
        co_return std::unexpected(std::move(written.error()));
    }
    if (auto written = save("chatgpt_account_id", account->value_or("")); !written) {
        co_return std::unexpected(std::move(written.error()));
    }
    if (tokens->refresh_token && !tokens->refresh_token->empty()) {
        if (auto written = save("chatgpt_refresh_token", *tokens->refresh_token); !written) {
            co_return std::unexpected(std::move(written.error()));
        }
    }
    co_return result;
}
#pragma GCC diagnostic pop

boost::asio::awaitable<std::expected<SigninResult, std::string>> signin_chatgpt(
    const ProviderEndpoints& endpoints, std::shared_ptr<core::VaultState> state) {
    // A named value: no temporary with a destructor inside the co_await expression.
    ChatgptSigninSettings settings{.open_url = platform::open_with_default_handler};
    co_return co_await run_chatgpt_signin(endpoints, state->store(), std::move(settings));
}

}  // namespace zemvari::signin
