/*
 * Finds the account id in an ID token by cutting out its payload, decoding it as base64url and
 * parsing it as JSON. A payload that cannot be read is an error, whereas a readable one without an
 * id gives an empty optional, so callers must tell the two apart.
 */
#include <nlohmann/json.hpp>

#include "zemvari/signin/token_exchange.h"
#include "zemvari/text/base64.h"

namespace zemvari::signin {

namespace {

constexpr std::string_view kUnreadableIdToken = "Could not read id_token from OAuth response.";

// The member's text when it is a non-empty JSON string.
std::optional<std::string> non_empty_text(const nlohmann::json& object, const std::string& name) {
    if (!object.is_object()) return std::nullopt;
    auto member = object.find(name);
    if (member == object.end() || !member->is_string()) return std::nullopt;
    auto text = member->get<std::string>();
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> read_chatgpt_account(
    const ProviderEndpoints& endpoints, const TokenResponse& tokens) {
    if (!tokens.id_token || tokens.id_token->empty()) {
        return std::unexpected(std::string(kUnreadableIdToken));
    }
    const std::string_view token = *tokens.id_token;
    const auto first_dot = token.find('.');
    if (first_dot == std::string_view::npos)
        return std::unexpected(std::string(kUnreadableIdToken));
    std::string_view payload = token.substr(first_dot + 1);
    // The payload ends at the next dot or, without one, at the end of the token: "h.p.s" and "h.p"
    // both give "p".
    payload = payload.substr(0, payload.find('.'));
    auto decoded = text::base64url_decode_strict(payload);
    if (!decoded) return std::unexpected(std::string(kUnreadableIdToken));
    // The last argument turns exceptions off, so malformed JSON comes back as a discarded value,
    // tested next.
    auto claims = nlohmann::json::parse(decoded->begin(), decoded->end(), nullptr, false);
    if (claims.is_discarded()) return std::unexpected(std::string(kUnreadableIdToken));

    // The order sets precedence: the top-level claim, then the namespaced one, then the first
    // organization. An empty or non-string value falls through to the next source.
    if (auto id = non_empty_text(claims, "chatgpt_account_id")) return id;
    if (claims.is_object()) {
        auto namespaced = claims.find(endpoints.api_origin + "/auth");
        if (namespaced != claims.end()) {
            if (auto id = non_empty_text(*namespaced, "chatgpt_account_id")) return id;
        }
        auto organizations = claims.find("organizations");
        if (organizations != claims.end() && organizations->is_array() && !organizations->empty()) {
            if (auto id = non_empty_text((*organizations)[0], "id")) return id;
        }
    }
    return std::nullopt;
}

}  // namespace zemvari::signin
