// The token exchange against a local HTTPS endpoint whose certificate comes from a test
// authority that only the test trusts.
#include <gtest/gtest.h>

#include "local_https_server.h"
#include "zemvari/signin/token_exchange.h"

namespace zemvari::signin {
namespace {

using testing::LocalHttpsServer;
using testing::ScriptedAnswer;
using testing::TestAuthority;

std::string ok_head(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n";
}

struct TokenExchangeFixture : ::testing::Test {
    static inline std::optional<TestAuthority> trusted;
    static void SetUpTestSuite() {
        if (!trusted) trusted = TestAuthority::make("trusted-authority");
    }
    static void TearDownTestSuite() {
        std::filesystem::remove_all(trusted->folder);
        trusted.reset();
    }

    ProviderEndpoints endpoints_for(const LocalHttpsServer& server) const {
        return testing::endpoints_trusting(server, *trusted);
    }
};

TEST_F(TokenExchangeFixture, PostsTheFormAndReadsTheTokens) {
    const std::string body = R"({"access_token":"at","refresh_token":"rt","id_token":"h.p.s"})";
    LocalHttpsServer server(*trusted, {ok_head(body), body});
    auto tokens = exchange_chatgpt_code_blocking(endpoints_for(server), "the code", "verifier-1");
    ASSERT_TRUE(tokens) << tokens.error();
    EXPECT_EQ(tokens->access_token, "at");
    EXPECT_EQ(tokens->refresh_token, "rt");
    EXPECT_EQ(tokens->id_token, "h.p.s");

    const std::string request = server.request();
    EXPECT_TRUE(request.starts_with("POST /oauth/token HTTP/1.1\r\n")) << request;
    EXPECT_NE(request.find("\r\nAccept: application/json\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"),
              std::string::npos);
    EXPECT_NE(request.find("\r\nUser-Agent: codex-cli/0.131.0 Zemvari/0.1 "
                           "(+https://maker.example.test/zemvari/)\r\n"),
              std::string::npos);
    EXPECT_TRUE(request.ends_with(
        "\r\n\r\ngrant_type=authorization_code&code=the+code&code_verifier=verifier-1"
        "&redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback"
        "&client_id=app_Qr7TxLmw2VbN9cKdPe4sHjZu"))
        << request;
}

TEST_F(TokenExchangeFixture, EveryFailureHasItsText) {
    const std::string invalid = "OAuth code exchange failed: invalid JSON from token endpoint";
    const std::string good = R"({"access_token":"at"})";
    struct Case {
        std::string name;
        ScriptedAnswer answer;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"refusal",
         {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 17\r\n\r\n", R"({"error":"nope"})"},
         "OAuth code exchange failed: HTTP 401"},
        {"redirect",
         {"HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n", ""},
         "OAuth code exchange failed: HTTP 302"},
        {"not json", {ok_head("<html>"), "<html>"}, invalid},
        {"trailing text", {ok_head(good + "x"), good + "x"}, invalid},
        {"body stalls past the limit",
         {ok_head(good), good, std::chrono::milliseconds(0), std::chrono::milliseconds(1200)},
         invalid},
    };
    for (const auto& c : cases) {
        LocalHttpsServer server(*trusted, c.answer);
        auto tokens = exchange_chatgpt_code_blocking(endpoints_for(server), "c", "v",
                                                     std::chrono::milliseconds(600));
        ASSERT_FALSE(tokens) << c.name;
        EXPECT_EQ(tokens.error(), c.expected) << c.name;
    }
}

TEST_F(TokenExchangeFixture, NoAnswerInTimeOrNoServerIsASendFailure) {
    {
        LocalHttpsServer server(*trusted, {ok_head("{}"), "{}", std::chrono::milliseconds(1200)});
        auto tokens = exchange_chatgpt_code_blocking(endpoints_for(server), "c", "v",
                                                     std::chrono::milliseconds(400));
        ASSERT_FALSE(tokens);
        EXPECT_TRUE(tokens.error().starts_with("OAuth code exchange failed: ")) << tokens.error();
        EXPECT_NE(tokens.error(), "OAuth code exchange failed: invalid JSON from token endpoint");
    }
    ProviderEndpoints nowhere;
    nowhere.oauth_origin = "https://127.0.0.1:9";
    auto refused = exchange_chatgpt_code_blocking(nowhere, "c", "v");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("OAuth code exchange failed: ")) << refused.error();
}

TEST_F(TokenExchangeFixture, ACertificateFromAnotherAuthorityIsRefused) {
    const TestAuthority stranger = TestAuthority::make("stranger-authority");
    const std::string body = R"({"access_token":"at"})";
    LocalHttpsServer server(stranger, {ok_head(body), body});
    auto tokens = exchange_chatgpt_code_blocking(endpoints_for(server), "c", "v");
    ASSERT_FALSE(tokens);
    EXPECT_TRUE(tokens.error().starts_with("OAuth code exchange failed: ")) << tokens.error();
    EXPECT_NE(tokens.error().find("certificate"), std::string::npos) << tokens.error();
    EXPECT_EQ(server.requests_seen(), 0);  // nothing was sent to it
    std::filesystem::remove_all(stranger.folder);
}

}  // namespace
}  // namespace zemvari::signin
