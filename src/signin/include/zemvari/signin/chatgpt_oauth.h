#pragma once
// The ChatGPT OAuth protocol constants and the authorization address the browser is sent to.

#include <expected>
#include <string>
#include <string_view>

#include "zemvari/signin/provider_endpoints.h"

namespace zemvari::signin {

inline constexpr std::string_view kRedirectUri = "http://localhost:1455/auth/callback";
inline constexpr std::string_view kOAuthScope = "openid profile email offline_access";

// The authorize endpoint of the endpoints' OAuth origin with its ten query parameters in
// order, or "parse auth URL: {}" when the endpoint address does not parse.
std::expected<std::string, std::string> chatgpt_authorize_url(const ProviderEndpoints& endpoints,
                                                              std::string_view code_challenge,
                                                              std::string_view state);

}  // namespace zemvari::signin
