// Feeds the account id search with ID tokens from the token endpoint.
//
// Input: one mode byte, then either the claims (an even mode: they travel base64url-encoded as the
// payload of a three-part token, so that the claim search is reached) or the whole ID token text
// (an odd mode: the segments and the strict base64url decoding are reached).
//
// The strict decoder accepts only the canonical form: whatever it decodes encodes back to the same
// text. Claims that are JSON are always readable, and an account id, when one is found, is never
// empty.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_failure.h"
#include "zemvari/signin/token_exchange.h"
#include "zemvari/text/base64.h"

namespace signin = zemvari::signin;
namespace text = zemvari::text;

namespace {

using zemvari::fuzz::fail;

constexpr std::string_view kTokenHeader = "eyJhbGciOiJSUzI1NiJ9";

void check_canonical_base64url(std::string_view encoded) {
    const auto decoded = text::base64url_decode_strict(encoded);
    if (decoded && text::base64url_encode(*decoded) != encoded) fail("not canonical", encoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool whole_token = (data[0] & 1) != 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    const std::string_view input(reinterpret_cast<const char*>(rest.data()), rest.size());

    signin::TokenResponse tokens;
    if (whole_token) {
        check_canonical_base64url(input);
        tokens.id_token = std::string(input);
    } else {
        tokens.id_token =
            std::string(kTokenHeader) + "." + text::base64url_encode(rest) + ".c2lnbmF0dXJl";
    }
    signin::ProviderEndpoints endpoints;
    endpoints.api_origin = "https://api.openai.com";
    const auto account = signin::read_chatgpt_account(endpoints, tokens);
    if (!account && !whole_token && nlohmann::json::accept(input))
        fail("JSON claims refused", input);
    if (account && *account && (*account)->empty()) fail("empty account id", input);
    return 0;
}
