// The sign-in's pure pieces: PKCE, the authorize URL and form encoding, the callback's request
// checks and pages, the token answer and the account id.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zemvari/signin/chatgpt_oauth.h"
#include "zemvari/signin/form_encoding.h"
#include "zemvari/signin/oauth_callback.h"
#include "zemvari/signin/pkce.h"
#include "zemvari/signin/token_exchange.h"
#include "zemvari/text/base64.h"

namespace zemvari::signin {
namespace {

ProviderEndpoints test_endpoints() {
    ProviderEndpoints endpoints;
    endpoints.oauth_origin = "https://auth.example.test";
    endpoints.api_origin = "https://api.example.test";
    endpoints.oauth_client_id = "app_Qr7TxLmw2VbN9cKdPe4sHjZu";
    return endpoints;
}

// Searches for the first character outside the URL-safe alphabet; finding none means the text
// passes. An "=" fill character fails, and an empty string passes, which is why callers check the
// length as well.
bool base64url_only(const std::string& text) {
    return text.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
           std::string::npos;
}

// The pair is the worked example of RFC 7636, so it fixes the whole chain at once: SHA-256 over
// the verifier's ASCII text, then URL-safe base64 of the raw digest without fill characters.
TEST(PkceTest, ChallengeMatchesTheS256ExampleOfTheStandard) {
    EXPECT_EQ(pkce_challenge_s256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(PkceTest, VerifiersAndStatesAreFreshUrlSafeValuesOfTheirLength) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string verifier = pkce_code_verifier();
        // 43 characters is what 32 bytes take in base64 without fill: 256 bits at 6 bits each is
        // 42.7, rounded up. The challenge below has the same length because a SHA-256 digest is
        // also 32 bytes.
        EXPECT_EQ(verifier.size(), 43u);
        EXPECT_TRUE(base64url_only(verifier)) << verifier;
        EXPECT_EQ(pkce_challenge_s256(verifier).size(), 43u);
        seen.insert(verifier);
    }
    // The set drops duplicates, so its size reaches 20 only if no verifier was repeated.
    EXPECT_EQ(seen.size(), 20u);
    const std::string state = pkce_random_token(16);
    // The argument counts bytes, not characters: 16 bytes are 128 bits, and 128 / 6 rounds up to
    // 22 characters.
    EXPECT_EQ(state.size(), 22u);
    EXPECT_TRUE(base64url_only(state));
}

TEST(FormEncodingTest, KeepsOnlyTheUnreservedFourAndEncodesTheRest) {
    EXPECT_EQ(form_urlencode("aZ09*-._"), "aZ09*-._");
    // A space becomes "+", so a literal "+" has to become %2B or the two could not be told apart
    // on decoding. "~" is encoded here too, unlike in plain URI percent-encoding.
    EXPECT_EQ(form_urlencode("a b~:/?&=+%"), "a+b%7E%3A%2F%3F%26%3D%2B%25");
    // Encoding works on bytes: this one character is two bytes in UTF-8 and gives two escapes.
    EXPECT_EQ(form_urlencode("\xC3\xA9"), "%C3%A9");
    // Names are encoded like values, and an empty value keeps its "=".
    EXPECT_EQ(form_urlencode_pairs({{"k 1", "v/1"}, {"k2", ""}}), "k+1=v%2F1&k2=");
}

TEST(AuthorizeUrlTest, CarriesTheTenParametersInOrderAndEncoded) {
    auto url = chatgpt_authorize_url(test_endpoints(), "CHALLENGE-_x", "STATE_y");
    ASSERT_TRUE(url) << url.error();
    // Comparing the whole string pins the order as well as the values. The redirect address must
    // stay equal to the `redirect_uri` the token exchange posts, since OAuth has the server
    // compare the two.
    EXPECT_EQ(*url,
              "https://auth.example.test/oauth/authorize?response_type=code"
              "&client_id=app_Qr7TxLmw2VbN9cKdPe4sHjZu"
              "&redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback"
              "&scope=openid+profile+email+offline_access&code_challenge=CHALLENGE-_x"
              "&code_challenge_method=S256&state=STATE_y&id_token_add_organizations=true"
              "&codex_cli_simplified_flow=true&originator=opencode");
}

TEST(AuthorizeUrlTest, AnEndpointThatDoesNotParseIsReported) {
    auto endpoints = test_endpoints();
    endpoints.oauth_origin = "not a url";
    auto url = chatgpt_authorize_url(endpoints, "c", "s");
    ASSERT_FALSE(url);
    // Only the prefix is checked, which leaves the URL parser free to word its own reason.
    EXPECT_TRUE(url.error().starts_with("parse auth URL: ")) << url.error();
}

TEST(CallbackRequestTest, TakesTheTargetOfAGetRequestLine) {
    // An empty second value means the request must be refused. The method is matched by exact
    // case, so "get" fails. "GET\r\n/a" fails because CRLF ends the request line, which then holds
    // one word and no target.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"GET /auth/callback?code=1 HTTP/1.1\r\nHost: x\r\n\r\n", "/auth/callback?code=1"},
        {"GET /a\nHost: x\n\n", "/a"},  // LF alone: the first two words of the text
        {"GET /a", "/a"},
        {"get /a HTTP/1.1\r\n", std::nullopt},
        {"POST /a HTTP/1.1\r\n", std::nullopt},
        {"GET\r\n/a", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [request, target] : cases) {
        auto parsed = parse_callback_request(request);
        if (target) {
            ASSERT_TRUE(parsed) << request;
            EXPECT_EQ(*parsed, *target);
        } else {
            ASSERT_FALSE(parsed) << request;
            EXPECT_EQ(parsed.error(), "OAuth callback was not a GET request.");
        }
    }
}

TEST(CallbackRequestTest, ChecksPathStateErrorAndCodeInThisOrder) {
    const std::string mismatch = "OAuth callback has mismatched state. Aborted sign-in.";
    // A "code " prefix marks success; anything else is the exact error text. The rows fix the
    // order of the checks: "/" has no state yet reports the path, an error without a state reports
    // the mismatch, and an error without a code reports the error. "/a b" is refused as malformed
    // before its path is compared. An empty `error=` counts as no error, and without a description
    // the error's own name is repeated in its place.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/auth/callback?code=abc&state=S", "code abc"},
        {"/auth/callback?state=S&code=a+b%2Fc", "code a b/c"},
        {"/auth/callback?state=X&state=S&code=c", "code c"},  // the last one counts
        {"/auth/callback?state=S&state=X&code=c", mismatch},
        {"/auth/callback?code=c", mismatch},
        {"/auth/callback?code=c&state=s", mismatch},
        {"/auth/callback?error=access_denied&code=c", mismatch},
        {"/auth/callback?state=S&error=access_denied",
         "OAuth code exchange failed: Auth0: access_denied - access_denied"},
        {"/auth/callback?state=S&error=denied&error_description=User+said+no",
         "OAuth code exchange failed: Auth0: denied - User said no"},
        {"/auth/callback?state=S&error=&code=c", "code c"},
        {"/auth/callback?state=S", "OAuth callback did not contain an authorization code."},
        {"/auth/callback?state=S&code=", "OAuth callback did not contain an authorization code."},
        {"/", "OAuth callback arrived at the wrong path."},
        {"/Auth/callback?state=S&code=c", "OAuth callback arrived at the wrong path."},
        {"/auth/callback/?state=S&code=c", "OAuth callback arrived at the wrong path."},
        {"/auth/callback?state=S&code=%FF", "code \xEF\xBF\xBD"},
        {"/auth/callback?state=S&code=c#state=X", "code c"},  // a fragment is no query
        {"/auth/callback?#state=S&code=c", mismatch},         // an empty query, then a fragment
        {"/auth/callback?#", mismatch},
        {"/a b", "OAuth callback was malformed."},
    };
    for (const auto& [target, expected] : cases) {
        auto result = handle_oauth_callback(target, "S");
        // Folds both outcomes into one string so that a single comparison covers success and
        // failure. The expected state is "S" for all rows.
        EXPECT_EQ(result ? "code " + *result : result.error(), expected) << target;
    }
}

TEST(CallbackPageTest, IsTheFixedPageWithEscapedTextsAndAByteLength) {
    const std::string page =
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>"
        "Signed in to Zemvari</title></head><body style=\"font-family:"
        "-apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif;margin:48px;"
        "line-height:1.45\"><h1>Signed in to Zemvari</h1><p>You can close "
        "this tab.</p></body></html>";
    // The expected length is computed from the literal page, so an edit to the page's wording has
    // to be made in the literal only, not in a number.
    EXPECT_EQ(oauth_callback_page("200 OK", "Signed in to Zemvari", "You can close this tab."),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                  std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);

    // Apostrophes stay as they are. An existing "&amp;" is escaped again, because the input is
    // treated as plain text and not as markup.
    EXPECT_EQ(html_escape("a&b <c> \"d\" 'e' &amp;"),
              "a&amp;b &lt;c&gt; &quot;d&quot; 'e' &amp;amp;");
    const std::string ascii = oauth_callback_page("400 Bad Request", "Sign-in error", "e");
    const std::string accented =
        oauth_callback_page("400 Bad Request", "Sign-in error", "\xC3\xA9");
    // Reads the number between the header name and the end of its line; 16 is the length of
    // "Content-Length: " with its space.
    auto length = [](const std::string& response) {
        auto at = response.find("Content-Length: ") + 16;
        return std::stoul(response.substr(at, response.find("\r\n", at) - at));
    };
    // The two pages differ only in "e" (one byte) and an accented letter (two bytes). A length
    // counted in characters would be equal for both, and the client would stop reading one byte
    // early.
    EXPECT_EQ(length(accented), length(ascii) + 1);
}

TEST(TokenResponseTest, ReadsOnlyAWellFormedObject) {
    struct Case {
        std::string body;
        bool ok;
        std::optional<std::string> refresh;
        std::optional<std::string> id;
    };
    // A missing optional token and a null one both read as absent, while one of the wrong type
    // fails the whole answer. White space may follow the object but other text may not, and a
    // repeated key is refused instead of one of its values being picked.
    const std::vector<Case> cases = {
        {R"({"access_token":"a","refresh_token":"r","id_token":"i","expires_in":3600})", true, "r",
         "i"},
        {R"({"access_token":"a"})", true, std::nullopt, std::nullopt},
        {R"({"access_token":"a","refresh_token":null,"id_token":null})", true, std::nullopt,
         std::nullopt},
        {"{\"access_token\":\"a\"} \t\r\n", true, std::nullopt, std::nullopt},
        {R"({"access_token":"a"} x)", false, {}, {}},
        {R"({"access_token":"a","access_token":"b"})", false, {}, {}},
        {R"({"access_token":"a","id_token":"i","id_token":"j"})", false, {}, {}},
        {R"({"access_token":7})", false, {}, {}},
        {R"({"refresh_token":"r"})", false, {}, {}},
        {R"({"access_token":"a","refresh_token":5})", false, {}, {}},
        {"not json", false, {}, {}},
    };
    for (const auto& c : cases) {
        auto tokens = parse_token_response(c.body);
        // Stops the test on a mismatch, so the dereferences below run only on a value. Rows
        // expected to fail leave the loop body early, and their empty `refresh` and `id` are not
        // compared.
        ASSERT_EQ(tokens.has_value(), c.ok) << c.body;
        if (!c.ok) continue;
        EXPECT_EQ(tokens->access_token, "a");
        EXPECT_EQ(tokens->refresh_token, c.refresh) << c.body;
        EXPECT_EQ(tokens->id_token, c.id) << c.body;
    }
}

// Builds a token around `claims`, which are encoded byte for byte and so need not be a JSON
// object. Passing an empty `tail` gives a token of two segments.
std::string id_token_with(std::string_view claims, std::string_view tail = ".sig") {
    return "eyJhbGciOiJSUzI1NiJ9." +
           text::base64url_encode(
               std::span(reinterpret_cast<const std::uint8_t*>(claims.data()), claims.size())) +
           std::string(tail);
}

TEST(ChatgptAccountTest, TakesTheFirstNonEmptyClaimInOrder) {
    // The order is the top-level claim, the one under the API origin's "/auth" key, then the first
    // organization. An empty or non-string value moves on to the next source. Only the first
    // organization is looked at: with ids "" and "org-2" the result is empty, not "org-2".
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"({"chatgpt_account_id":"top","https://api.example.test/auth":{"chatgpt_account_id":"ns"}})",
         "top"},
        {R"({"chatgpt_account_id":"","https://api.example.test/auth":{"chatgpt_account_id":"ns"}})",
         "ns"},
        {R"({"chatgpt_account_id":5,"organizations":[{"id":"org-1"},{"id":"org-2"}]})", "org-1"},
        {R"({"chatgpt_account_id":"","organizations":[{"id":""},{"id":"org-2"}]})", std::nullopt},
        {R"({"https://other.test/auth":{"chatgpt_account_id":"x"}})", std::nullopt},
        {R"({"organizations":{"id":"x"}})", std::nullopt},
        {R"(["not", "an", "object"])", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& [claims, expected] : cases) {
        TokenResponse tokens{"a", std::nullopt, id_token_with(claims)};
        auto account = read_chatgpt_account(test_endpoints(), tokens);
        // Two layers are checked: the outer one says the token could be read, the inner optional
        // whether it named an account. A readable payload without a usable claim, even an array,
        // is a success with no account.
        ASSERT_TRUE(account) << claims;
        EXPECT_EQ(*account, expected) << claims;
    }
    // Two segments, no signature: the second one is the payload.
    TokenResponse two_segments{"a", std::nullopt,
                               id_token_with(R"({"chatgpt_account_id":"t"})", "")};
    EXPECT_EQ(read_chatgpt_account(test_endpoints(), two_segments).value(), "t");
}

TEST(ChatgptAccountTest, AnUnreadableIdTokenFails) {
    // 7 is the byte length of {"a":1}. The payload is valid by itself, so the row that adds "=" to
    // it can fail only because of that character.
    const std::string payload =
        text::base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>("{\"a\":1}"), 7));
    // Each row breaks one stage: no token, no separator, an empty payload, bad base64, and last a
    // payload that decodes but is not JSON. A token answer may lack an `id_token`, so that case is
    // caught here and not while parsing the answer.
    const std::vector<std::optional<std::string>> tokens = {
        std::nullopt,
        "",
        "no-dot-at-all",
        "head.",
        "head." + payload + "=.sig",  // fill character
        "head.e30+.sig",              // outside the URL-safe alphabet
        "head.e31.sig",               // non-zero trailing bits
        "head." +
            text::base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>("{x"), 2)) +
            ".s",
    };
    for (const auto& id_token : tokens) {
        auto account =
            read_chatgpt_account(test_endpoints(), TokenResponse{"a", std::nullopt, id_token});
        ASSERT_FALSE(account) << id_token.value_or("(none)");
        EXPECT_EQ(account.error(), "Could not read id_token from OAuth response.");
    }
}

}  // namespace
}  // namespace zemvari::signin
