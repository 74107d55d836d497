// The token exchange against a local HTTPS endpoint whose certificate comes from a test
// authority that only the test trusts.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <future>
#include <stop_token>
#include <thread>

#include "local_https_server.h"
#include "zemvari/signin/token_exchange.h"

namespace zemvari::signin {
namespace {

using testing::LocalHttpsServer;
using testing::ScriptedAnswer;
using testing::TestAuthority;

// The length is taken from `body`, so the same text has to be passed as the answer's body. The
// "trailing text" case relies on this: its extra "x" is counted and arrives, so the failure comes
// from the JSON and not from a cut-off read.
std::string ok_head(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n";
}

struct TokenExchangeFixture : ::testing::Test {
    // Shared by the whole suite, because making an authority runs a script and writes files. It is
    // optional so that it can be created in SetUpTestSuite and dropped in TearDownTestSuite.
    static inline std::optional<TestAuthority> trusted;
    static void SetUpTestSuite() {
        if (!trusted) trusted = TestAuthority::make("trusted-authority");
    }
    static void TearDownTestSuite() {
        // The folder has to be removed before the reset, which destroys the path to it.
        std::filesystem::remove_all(trusted->folder);
        trusted.reset();
    }

    // Trusts the suite's authority whichever one signed the server's certificate. The test with a
    // stranger's certificate depends on that.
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
    // The line breaks on both sides make the match cover a whole header line, not part of a longer
    // value.
    EXPECT_NE(request.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"),
              std::string::npos);
    EXPECT_NE(request.find("\r\nUser-Agent: codex-cli/0.131.0 Zemvari/0.1 "
                           "(+https://maker.example.test/zemvari/)\r\n"),
              std::string::npos);
    // Starting at the blank line pins the complete body, including the order of its fields and the
    // space in "the code" sent as "+". The `redirect_uri` has to equal the one in the authorize
    // URL.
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
    // A status other than 200 is reported by number: the 401 carries JSON that is not reported,
    // and the 302 is not followed. In the last case the head arrives in time but the body waits
    // 1200 ms against a limit of 600 ms, so the status is already known and the failure counts as
    // unreadable JSON.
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
        // Here the pause comes before the head, 1200 ms against a limit of 400 ms, so no status
        // arrives at all. That must not be reported as invalid JSON, which is what a stalled body
        // gives.
        LocalHttpsServer server(*trusted, {ok_head("{}"), "{}", std::chrono::milliseconds(1200)});
        auto tokens = exchange_chatgpt_code_blocking(endpoints_for(server), "c", "v",
                                                     std::chrono::milliseconds(400));
        ASSERT_FALSE(tokens);
        EXPECT_TRUE(tokens.error().starts_with("OAuth code exchange failed: ")) << tokens.error();
        EXPECT_NE(tokens.error(), "OAuth code exchange failed: invalid JSON from token endpoint");
    }
    ProviderEndpoints nowhere;
    // Expects nothing to be listening on this loopback port, so the connection itself fails. Only
    // the prefix is compared, as the rest is the transport's wording.
    nowhere.oauth_origin = "https://127.0.0.1:9";
    auto refused = exchange_chatgpt_code_blocking(nowhere, "c", "v");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("OAuth code exchange failed: ")) << refused.error();
}

TEST_F(TokenExchangeFixture, ACertificateFromAnotherAuthorityIsRefused) {
    const TestAuthority stranger = TestAuthority::make("stranger-authority");
    const std::string body = R"({"access_token":"at"})";
    // The server's certificate is signed by `stranger`, while `endpoints_for` trusts only the
    // suite's authority.
    LocalHttpsServer server(stranger, {ok_head(body), body});
    auto tokens = exchange_chatgpt_code_blocking(endpoints_for(server), "c", "v");
    ASSERT_FALSE(tokens);
    EXPECT_TRUE(tokens.error().starts_with("OAuth code exchange failed: ")) << tokens.error();
    // Shows that the certificate check ended the exchange, and not some other connection failure
    // with the same prefix.
    EXPECT_NE(tokens.error().find("certificate"), std::string::npos) << tokens.error();
    EXPECT_EQ(server.requests_seen(), 0);  // nothing was sent to it
    // The suite's teardown removes only the shared authority's folder, so this one is removed
    // here.
    std::filesystem::remove_all(stranger.folder);
}

// A stop ends the exchange at once wherever a stalled endpoint holds it: in the TLS handshake
// with a listener that never accepts, or waiting for the answer to the request sent.
TEST_F(TokenExchangeFixture, AStopEndsTheExchangeAtOnceWhereverItWaits) {
    using namespace std::chrono_literals;
    boost::asio::io_context io;
    // Port 0 lets the system choose a free port, read back below. The constructor already listens,
    // so the system completes the TCP connection although accept is never called, and the client
    // is left waiting for a reply to its handshake.
    boost::asio::ip::tcp::acceptor never_accepts(io,
                                                 {boost::asio::ip::make_address("127.0.0.1"), 0});
    // The 2 s pause outlasts the 300 ms sleep plus the 1 s allowed for stopping, so an answer
    // cannot be what ends the exchange.
    LocalHttpsServer never_answers(*trusted, {ok_head("{}"), "{}", 2s});
    ProviderEndpoints in_handshake = endpoints_for(never_answers);
    in_handshake.oauth_origin =
        "https://127.0.0.1:" + std::to_string(never_accepts.local_endpoint().port());
    for (const auto& [name, endpoints] : {std::pair{"handshake", in_handshake},
                                          std::pair{"answer", endpoints_for(never_answers)}}) {
        std::stop_source stop;
        // `endpoints` is captured by reference, which holds because a future from std::async waits
        // for its thread when destroyed, before the loop moves on.
        auto exchange = std::async(std::launch::async, [&endpoints, token = stop.get_token()] {
            return exchange_chatgpt_code_blocking(endpoints, "c", "v", 5s, token);
        });
        // Well into the wait: the request has been sent, or the handshake begun.
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
        // The exchange's own limit is 5 s, so finishing within 1 s of the request can only come
        // from the stop.
        ASSERT_EQ(exchange.wait_for(1s), std::future_status::ready) << name;
        auto tokens = exchange.get();
        ASSERT_FALSE(tokens) << name;
        EXPECT_EQ(tokens.error(), "OAuth code exchange failed: the app is quitting") << name;
    }
    // Only the "answer" round reaches this server. The count also confirms that its request had
    // been sent before the stop, so the exchange really was waiting for the answer.
    EXPECT_EQ(never_answers.requests_seen(), 1);
}

}  // namespace
}  // namespace zemvari::signin
