#pragma once
// Trading the authorization code for tokens at the token endpoint, and the ChatGPT account id in
// the ID token.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "zemvari/signin/provider_endpoints.h"

namespace zemvari::signin {

struct TokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::string> id_token;
};

// One HTTPS POST to "{oauth_origin}/oauth/token" with certificate verification and a 30-second
// limit on the whole request; every failure is one text for the user. It runs on the blocking
// pool of the caller's context, whose shutdown ends it at once.
boost::asio::awaitable<std::expected<TokenResponse, std::string>> exchange_chatgpt_code(
    const ProviderEndpoints& endpoints, std::string code, std::string code_verifier);

inline constexpr std::chrono::milliseconds kTokenRequestTimeout{30'000};

// The blocking exchange itself, with the limit on the whole request given; a stop requested on
// `stop` ends it at once with a failure.
std::expected<TokenResponse, std::string> exchange_chatgpt_code_blocking(
    const ProviderEndpoints& endpoints, std::string_view code, std::string_view code_verifier,
    std::chrono::milliseconds timeout = kTokenRequestTimeout, std::stop_token stop = {});

// One JSON object with the members of TokenResponse; the error is the reader's text.
std::expected<TokenResponse, std::string> parse_token_response(std::string_view body);

// The first non-empty account id claim of the ID token's payload, which is read without a
// signature check: it came straight from the token endpoint over verified TLS. Fails with
// "Could not read id_token from OAuth response." when there is no readable payload.
std::expected<std::optional<std::string>, std::string> read_chatgpt_account(
    const ProviderEndpoints& endpoints, const TokenResponse& tokens);

}  // namespace zemvari::signin
