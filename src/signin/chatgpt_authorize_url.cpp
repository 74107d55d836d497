/*
 * Builds the authorization address by parsing the endpoint and attaching a form-encoded query. The
 * parsed result is a view into the address string, which therefore stays a named local until the
 * url object has copied it.
 */
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "zemvari/signin/chatgpt_oauth.h"
#include "zemvari/signin/form_encoding.h"

namespace zemvari::signin {

std::expected<std::string, std::string> chatgpt_authorize_url(const ProviderEndpoints& endpoints,
                                                              std::string_view code_challenge,
                                                              std::string_view state) {
    const std::string address = endpoints.oauth_origin + "/oauth/authorize";
    auto parsed = boost::urls::parse_absolute_uri(address);
    if (!parsed) return std::unexpected("parse auth URL: " + parsed.error().message());
    boost::urls::url url(*parsed);
    // The pairs are encoded already; set_query would escape their percent signs again. The scope's
    // spaces travel as "+", as in "openid+profile+email+offline_access".
    url.set_encoded_query(form_urlencode_pairs({
        {"response_type", "code"},
        {"client_id", endpoints.oauth_client_id},
        {"redirect_uri", kRedirectUri},
        {"scope", kOAuthScope},
        {"code_challenge", code_challenge},
        {"code_challenge_method", "S256"},
        {"state", state},
        {"id_token_add_organizations", "true"},
        {"codex_cli_simplified_flow", "true"},
        {"originator", "opencode"},
    }));
    return std::string(url.buffer());
}

}  // namespace zemvari::signin
