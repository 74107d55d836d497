// The router as a pure function of the request: routes, 404/405/HEAD, the body rules, the PIN
// attempt map and the pairing routes with an injected clock.

#include "router_fixture.h"

#include "zemvari/syncd/json_body.h"
#include "zemvari/text/base64.h"
#include "zemvari/text/hex.h"

#include <gtest/gtest.h>
#include <openssl/hmac.h>
#include <nlohmann/json.hpp>

#include <array>

namespace zemvari::syncd {
namespace {

using testing::json_post;
using testing::request;
using testing::RouterFixture;
namespace asio = boost::asio;

// HMAC-SHA256 of the message under the key, as 64 lower-case hex characters. It calls OpenSSL
// directly, so the expected proof does not come from the router's own code. The buffer's 32 bytes
// match the digest size.
std::string proof_for(const text::Bytes& key, std::string_view message) {
    std::array<unsigned char, 32> mac{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac.data(),
         &length);
    return text::hex_lower(mac);
}

std::string pin_body(std::string_view pin, std::string_view client = "phone") {
    return nlohmann::json{{"client_pubkey_hash", client}, {"pin", pin}}.dump();
}

asio::ip::address peer(int n) {
    return asio::ip::make_address("10.0.1." + std::to_string(n));
}

std::string header_of(const net::HttpResponse& response, std::string_view name) {
    return std::string(net::find_header(response.headers, name).value_or(""));
}

TEST(RouteTableTest, MatchesExactPathsAndAnswersHeadOnGetRoutes) {
    struct Case {
        std::string_view method;
        std::string_view target;
        RouteMatch::Kind kind;
        bool head;
        std::string_view allow;
    };
    using Kind = RouteMatch::Kind;
    // The path is compared as written: a query and a leading scheme and host are cut off, but a
    // trailing slash, another letter case or a percent escape makes it unknown. A known path with
    // the wrong method is MethodNotAllowed, and since methods are case-sensitive that includes
    // get. HEAD is refused on /v1/refresh_pin because that route has no GET.
    const Case cases[] = {
        {"GET", "/v1/health", Kind::Found, false, ""},
        {"HEAD", "/v1/health", Kind::Found, true, ""},
        {"GET", "/v1/health?probe=1", Kind::Found, false, ""},
        {"GET", "https://host:7642/v1/snapshot/sse", Kind::Found, false, ""},
        {"POST", "/v1/pair_with_pin", Kind::Found, false, ""},
        {"GET", "/v1/health/", Kind::NotFound, false, ""},
        {"GET", "/V1/health", Kind::NotFound, false, ""},
        {"GET", "/v1/%68ealth", Kind::NotFound, false, ""},
        {"POST", "/v1/health", Kind::MethodNotAllowed, false, "GET,HEAD"},
        {"get", "/v1/health", Kind::MethodNotAllowed, false, "GET,HEAD"},
        {"GET", "/v1/pair", Kind::MethodNotAllowed, false, "POST"},
        {"HEAD", "/v1/refresh_pin", Kind::MethodNotAllowed, false, "POST"},
    };
    for (const auto& c : cases) {
        const auto match = match_route(c.method, c.target);
        EXPECT_EQ(match.kind, c.kind) << c.method << " " << c.target;
        EXPECT_EQ(match.head, c.head) << c.method << " " << c.target;
        EXPECT_EQ(match.allow, c.allow) << c.method << " " << c.target;
    }
}

// The query is ignored here too. /v1/refresh_pin is a POST route but takes no body, and a wrong
// method or an unknown path gives false rather than an error.
TEST(RouteTableTest, OnlyThePairingRoutesReadABody) {
    EXPECT_TRUE(route_reads_body("POST", "/v1/pair"));
    EXPECT_TRUE(route_reads_body("POST", "/v1/pair_with_pin?x=1"));
    EXPECT_FALSE(route_reads_body("POST", "/v1/refresh_pin"));
    EXPECT_FALSE(route_reads_body("GET", "/v1/pair"));
    EXPECT_FALSE(route_reads_body("POST", "/v1/health"));
    EXPECT_FALSE(route_reads_body("POST", "/v1/nothing"));
}

TEST(RouterTest, HealthHeadNotFoundAndMethodNotAllowed) {
    RouterFixture fixture;
    const auto health = fixture.respond(request("GET", "/v1/health"));
    EXPECT_EQ(health.status, 200u);
    EXPECT_EQ(health.body.view(), R"({"ok":true})");
    EXPECT_EQ(header_of(health, "content-type"), "application/json");

    // HEAD keeps the GET answer's body and number of headers; send_body is what holds back the 11
    // bytes of {"ok":true}.
    const auto head = fixture.respond(request("HEAD", "/v1/health"));
    EXPECT_EQ(head.status, 200u);
    EXPECT_FALSE(head.send_body);
    EXPECT_EQ(head.body.size(), 11u);  // its length goes out as content-length
    EXPECT_EQ(head.headers.size(), health.headers.size());

    const auto missing = fixture.respond(request("GET", "/v1/unknown"));
    EXPECT_EQ(missing.status, 404u);
    EXPECT_TRUE(missing.body.empty());

    const auto refused = fixture.respond(request("POST", "/v1/health"));
    EXPECT_EQ(refused.status, 405u);
    EXPECT_TRUE(refused.body.empty());
    EXPECT_EQ(header_of(refused, "allow"), "GET,HEAD");
}

TEST(ContentTypeTest, OnlyApplicationJsonAndJsonSuffixes) {
    // The type has to be application and the subtype json or end in +json, in either letter case,
    // with a space allowed before the parameters.
    for (std::string_view accepted :
         {"application/json", "application/json; charset=utf-8", "Application/JSON",
          "application/vnd.api+json", "application/json ; charset=\"utf-8\""}) {
        EXPECT_TRUE(is_json_content_type(accepted)) << accepted;
    }
    // A parameter without a value spoils the whole header, text/json fails on its type and
    // application/jsonx on its subtype.
    for (std::string_view refused :
         {"", "text/plain; charset=utf-8", "text/json", "application/jsonx", "application",
          "application/json; charset", "application/json\xff", "/json", "application/"}) {
        EXPECT_FALSE(is_json_content_type(refused)) << refused;
    }
}

TEST(RouterTest, BodyRulesComeBeforeThePairingLogic) {
    RouterFixture fixture;
    const std::string client = "phone";
    // A correct proof, so that a body which passes the rules ends in 200 and each refusal below
    // comes from the body rules alone.
    const std::string proof = proof_for(fixture.state.shared_secret, client);
    struct Case {
        std::string content_type;
        net::RequestBody::State state;
        std::string body;
        unsigned status;
        std::string lead;
    };
    const std::string good = R"({"client_pubkey_hash":"phone","proof":")" + proof + R"("})";
    // A missing or wrong content type gives 415 even with a perfect body. TooLarge and Failed are
    // answered by state, before the empty text could fail as JSON. Syntax comes before fields: the
    // unclosed {"proof":"00" also lacks a field but gets 400, while the closed one gets 422. An
    // array is read by position, client first, and needs both elements. Unknown fields are
    // skipped, and named fields may come in either order.
    const Case cases[] = {
        {"text/plain; charset=utf-8", net::RequestBody::State::Complete, good, 415,
         "Expected request with `Content-Type: application/json`"},
        {"", net::RequestBody::State::Complete, good, 415, "Expected request with"},
        {"application/json", net::RequestBody::State::TooLarge, "", 413,
         "Failed to buffer the request body: length limit exceeded"},
        {"application/json", net::RequestBody::State::Failed, "", 400,
         "Failed to buffer the request body: "},
        {"application/json", net::RequestBody::State::Complete, "", 400,
         "Failed to parse the request body as JSON"},
        {"application/json", net::RequestBody::State::Complete, good + " x", 400,
         "Failed to parse the request body as JSON"},
        {"application/json", net::RequestBody::State::Complete, R"({"proof":"00")", 400,
         "Failed to parse the request body as JSON"},
        {"application/json", net::RequestBody::State::Complete, R"({"proof":"00"})", 422,
         "Failed to deserialize the JSON body into the target type: missing field"},
        {"application/json", net::RequestBody::State::Complete,
         R"({"client_pubkey_hash":"a","proof":"0","proof":"1"})", 422,
         "Failed to deserialize the JSON body into the target type: duplicate field `proof`"},
        {"application/json", net::RequestBody::State::Complete,
         R"({"client_pubkey_hash":1,"proof":"0"})", 422,
         "Failed to deserialize the JSON body into the target type: invalid type"},
        {"application/json", net::RequestBody::State::Complete, R"(["phone"])", 422,
         "Failed to deserialize the JSON body into the target type: invalid length 1, expected "
         "struct PairRequest with 2 elements"},
        {"application/json", net::RequestBody::State::Complete, R"(["phone",")" + proof + R"("])",
         200, ""},
        {"application/json; charset=utf-8", net::RequestBody::State::Complete,
         R"({"extra":[{"deep":null}],"proof":")" + proof + R"(","client_pubkey_hash":"phone"})",
         200, ""},
    };
    for (const auto& c : cases) {
        auto made = request("POST", "/v1/pair", {}, c.body);
        // An empty content_type means no header at all, not an empty one.
        if (!c.content_type.empty()) made.headers.push_back({"content-type", c.content_type});
        made.body.state = c.state;
        made.body.failure = "connection reset";
        const auto answer = fixture.respond(std::move(made));
        EXPECT_EQ(answer.status, c.status) << c.body;
        // Only the lead is compared. For the 200 rows it is empty and matches whatever the answer
        // holds.
        EXPECT_TRUE(answer.body.view().starts_with(c.lead)) << answer.body.view();
        if (c.status != 200) {
            EXPECT_EQ(header_of(answer, "content-type"), "text/plain; charset=utf-8");
        }
    }
}

TEST(PinAttemptTest, ThreeAttemptsPerWindowOfThreeHundredSeconds) {
    std::vector<std::uint64_t> attempts;
    // Times are seconds. 0, 1 and 2 fill the list, so 3 and 299 are refused. At 300 the entry from
    // 0 is exactly 300 s old and drops out, which makes room; 301 and 302 do the same with 1 and
    // 2, and 303 finds the list full again. Refused attempts are not stored: had 3 and 299 been
    // kept, 300 would still be limited.
    const std::pair<std::uint64_t, PinAttemptVerdict> timeline[] = {
        {0, PinAttemptVerdict::Counted},   {1, PinAttemptVerdict::Counted},
        {2, PinAttemptVerdict::Counted},   {3, PinAttemptVerdict::Limited},
        {299, PinAttemptVerdict::Limited}, {300, PinAttemptVerdict::Counted},
        {301, PinAttemptVerdict::Counted}, {302, PinAttemptVerdict::Counted},
        {303, PinAttemptVerdict::Limited},
    };
    for (const auto& [now, verdict] : timeline) {
        EXPECT_EQ(record_pin_attempt(attempts, now), verdict) << "t=" << now;
        EXPECT_LE(attempts.size(), kMaxPinAttempts);
    }
    EXPECT_EQ(attempts, (std::vector<std::uint64_t>{300, 301, 302}));
}

// Entries later than now, as after a clock set back, are kept: their age must not wrap below zero
// and pass for old. The two stored ones plus the one at 10 make three, so 11 is limited. New
// entries go at the end, and the list is not sorted.
TEST(PinAttemptTest, AttemptsInTheFutureCountAsFresh) {
    std::vector<std::uint64_t> attempts{1000, 1001};
    EXPECT_EQ(record_pin_attempt(attempts, 10), PinAttemptVerdict::Counted);
    EXPECT_EQ(record_pin_attempt(attempts, 11), PinAttemptVerdict::Limited);
    EXPECT_EQ(attempts, (std::vector<std::uint64_t>{1000, 1001, 10}));
}

TEST(PinPairingTest, PinIsValidFromIssueThroughItsLifetime) {
    RouterFixture fixture;  // PIN 123456 issued at 1'000'000 for 300 s
    // Both ends count: issued at 1'000'000 for 300 s, the PIN works through 1'000'300. One second
    // later, and also one second before its issue, the answer is 410.
    const std::pair<std::uint64_t, unsigned> times[] = {
        {1'000'000, 200}, {1'000'300, 200}, {1'000'301, 410}, {999'999, 410}};
    // A new address per request: four from one address would run into the limit of three and
    // answer 429.
    int address = 1;
    for (const auto& [now, status] : times) {
        *fixture.now = now;
        EXPECT_EQ(
            fixture.respond(json_post("/v1/pair_with_pin", pin_body("123456"), peer(address++)))
                .status,
            status)
            << now;
    }
    *fixture.now = 1'000'301;
    // The wrong PIN also gets 410 here, not 401, so expiry is decided before the PIN is compared.
    EXPECT_EQ(fixture.respond(json_post("/v1/pair_with_pin", pin_body("999999"), peer(9))).status,
              410u);
}

TEST(PinPairingTest, PinIsComparedAsRawText) {
    RouterFixture fixture;
    // There is no trimming and no reading as a number: a leading space or a lost digit makes a
    // wrong PIN, 401. A JSON number fails earlier, as a field of the wrong type, 422.
    const std::pair<std::string, unsigned> bodies[] = {
        {pin_body(" 123456"), 401},
        {pin_body("12345"), 401},
        {pin_body("123457"), 401},
        {R"({"client_pubkey_hash":"phone","pin":123456})", 422},
    };
    int address = 20;
    for (const auto& [body, status] : bodies) {
        EXPECT_EQ(fixture.respond(json_post("/v1/pair_with_pin", body, peer(address++))).status,
                  status)
            << body;
    }
}

TEST(PinPairingTest, LimitCountsSuccessesAndSkipsRefusedBodiesAndClockFailures) {
    RouterFixture fixture;
    // All but the last request use this one address, so the 429 near the end shows which of them
    // were counted.
    const auto address = peer(30);
    // Refused before the route's logic: not counted.
    EXPECT_EQ(fixture.respond(request("POST", "/v1/pair_with_pin", {}, pin_body("123456"), address))
                  .status,
              415u);
    *fixture.now = std::nullopt;
    // An attempt is stored with its time, so without a clock reading nothing is counted and the
    // client keeps all three.
    EXPECT_EQ(fixture.respond(json_post("/v1/pair_with_pin", pin_body("123456"), address)).status,
              500u);
    *fixture.now = 1'000'010;
    EXPECT_EQ(fixture.respond(json_post("/v1/pair_with_pin", pin_body("000000"), address)).status,
              401u);
    EXPECT_EQ(fixture.respond(json_post("/v1/pair_with_pin", pin_body("123456"), address)).status,
              200u);
    EXPECT_EQ(fixture.respond(json_post("/v1/pair_with_pin", pin_body("123456"), address)).status,
              200u);
    // The wrong PIN and the two successes made three. This fourth try is refused although its PIN
    // is right, so the limit comes before the comparison.
    EXPECT_EQ(fixture.respond(json_post("/v1/pair_with_pin", pin_body("123456"), address)).status,
              429u);
    // Another address has its own list.
    EXPECT_EQ(fixture.respond(json_post("/v1/pair_with_pin", pin_body("123456"), peer(31))).status,
              200u);
}

TEST(PinPairingTest, SamePinPairsSeveralDevicesEachWithItsOwnToken) {
    RouterFixture fixture;
    std::vector<nlohmann::json> answers;
    // Both devices pair from one address, which takes two of its three attempts, and the first
    // success does not use up the PIN.
    for (const std::string client : {"phone-1", "phone-2"}) {
        const auto answer =
            fixture.respond(json_post("/v1/pair_with_pin", pin_body("123456", client), peer(40)));
        ASSERT_EQ(answer.status, 200u);
        answers.push_back(nlohmann::json::parse(answer.body.view()));
    }
    EXPECT_NE(answers[0]["session_token"], answers[1]["session_token"]);
    EXPECT_EQ(answers[0]["shared_secret_b64"], answers[1]["shared_secret_b64"]);
    for (const auto& answer : answers) {
        // Decoded, the token is text with its issue time between two colons.
        const auto decoded = text::base64_decode_strict(answer["session_token"].get<std::string>());
        ASSERT_TRUE(decoded);
        const std::string text(decoded->begin(), decoded->end());
        EXPECT_TRUE(text.find(":1000000:") != std::string::npos) << text;
        EXPECT_EQ(answer["issued_at"], 1'000'000);
        // 15552000 s are 180 days.
        EXPECT_EQ(answer["ttl_seconds"], 15552000);
    }
}

TEST(ProofPairingTest, AnswerCarriesTokenTimeTtlAndSecretInOrder) {
    RouterFixture fixture;
    const std::string client = "phone";
    const auto body = nlohmann::json{{"client_pubkey_hash", client},
                                     {"proof", proof_for(fixture.state.shared_secret, client)}};
    const auto answer = fixture.respond(json_post("/v1/pair", body.dump()));
    ASSERT_EQ(answer.status, 200u);
    // Compared as text, because parsing would hide the order of the members. The expected token
    // can be built here since the same secret, client and time give the same token.
    EXPECT_EQ(answer.body.view(), R"({"session_token":")" + fixture.token(client) +
                                      R"(","issued_at":1000000,"ttl_seconds":15552000,)"
                                      R"("shared_secret_b64":")" +
                                      text::base64_encode(fixture.state.shared_secret) + R"("})");
    auto store = fixture.state.session_store->try_read();
    ASSERT_TRUE(store);
    EXPECT_TRUE((*store)->sessions.contains(session_key(fixture.token(client))));
}

TEST(ProofPairingTest, WrongProofIsRefusedEveryTimeAndClockFailureAfterProofIs500) {
    RouterFixture fixture;
    // Five tries from one address, more than the PIN route allows, still give 401 and not 429:
    // that route's limit does not apply here.
    for (int i = 0; i < 5; ++i) {
        const auto refused =
            fixture.respond(json_post("/v1/pair", R"({"client_pubkey_hash":"phone","proof":")" +
                                                      std::string(64, '0') + R"("})"));
        EXPECT_EQ(refused.status, 401u);
        EXPECT_TRUE(refused.body.empty());
    }
    *fixture.now = std::nullopt;
    // This proof is right, so the only thing left to fail is the clock that the token's issue time
    // comes from.
    const auto body = nlohmann::json{{"client_pubkey_hash", "phone"},
                                     {"proof", proof_for(fixture.state.shared_secret, "phone")}};
    EXPECT_EQ(fixture.respond(json_post("/v1/pair", body.dump())).status, 500u);
}

TEST(RefreshPinTest, NeedsABearerTokenAndReplacesThePinInMemoryAndFile) {
    RouterFixture fixture;
    // One request has no header and one has a token the router did not issue. Both must leave the
    // PIN alone, which the check after the loop confirms.
    for (const net::HttpHeaders& headers :
         {net::HttpHeaders{}, net::HttpHeaders{{"Authorization", "Bearer forged"}}}) {
        EXPECT_EQ(fixture.respond(request("POST", "/v1/refresh_pin", headers)).status, 401u);
    }
    EXPECT_EQ((*fixture.state.pin_info->try_read())->pin, "123456");

    const auto answer = fixture.respond(
        request("POST", "/v1/refresh_pin", {{"Authorization", "Bearer " + fixture.token()}}));
    ASSERT_EQ(answer.status, 200u);
    const auto record = nlohmann::json::parse(answer.body.view());
    // Read from the answer, because the fixture sets no source of draws and the new PIN cannot be
    // known beforehand.
    const auto fresh = record["pin"].get<std::string>();
    EXPECT_NE(fresh, "123456");
    EXPECT_EQ(answer.body.view(),
              R"({"pin":")" + fresh + R"(","issued_at":1000000,"ttl_seconds":300})");
    EXPECT_EQ(testing::read_file(fixture.state.config.pin_path), fresh + "\n1000000\n300");
    // The old PIN now gets 401 like any wrong one; 410 would mean that the new record had expired.
    EXPECT_EQ(fixture.respond(json_post("/v1/pair_with_pin", pin_body("123456"), peer(50))).status,
              401u);
}

TEST(RefreshPinTest, UnwritablePinFileAnswers500WithTheNewPinInForce) {
    RouterFixture fixture;
    testing::write_file(fixture.folder / "not-a-folder", "x");
    // A plain file stands where the folder should be, so the write must fail. The change takes
    // effect because handle() passes the current state with each request.
    fixture.state.config.pin_path = fixture.folder / "not-a-folder" / "pair_pin.txt";
    const auto answer = fixture.respond(
        request("POST", "/v1/refresh_pin", {{"Authorization", "Bearer " + fixture.token()}}));
    EXPECT_EQ(answer.status, 500u);
    // The PIN in memory is replaced even though the file could not be written, and the 500 does
    // not undo it.
    const auto fresh = (*fixture.state.pin_info->try_read())->pin;
    EXPECT_NE(fresh, "123456");
    EXPECT_EQ(fixture.respond(json_post("/v1/pair_with_pin", pin_body(fresh), peer(51))).status,
              200u);
}

TEST(SnapshotRouteTest, ServesTheFileRewrittenOrRefuses) {
    RouterFixture fixture;
    const net::HttpHeaders authorized{{"Authorization", "Bearer " + fixture.token()}};
    EXPECT_EQ(fixture.respond(request("GET", "/v1/snapshot")).status, 401u);
    // No snapshot file has been written yet: a missing file is a 500, not a 404, and so is one
    // that does not parse.
    EXPECT_EQ(fixture.respond(request("GET", "/v1/snapshot", authorized)).status, 500u);

    testing::write_file(fixture.state.config.snapshot_path, "not json");
    EXPECT_EQ(fixture.respond(request("GET", "/v1/snapshot", authorized)).status, 500u);

    testing::write_file(fixture.state.config.snapshot_path, "{\n  \"b\": 1,\n  \"a\": 2\n}\n");
    const auto answer = fixture.respond(request("GET", "/v1/snapshot", authorized));
    EXPECT_EQ(answer.status, 200u);
    // The file is parsed and written out again, so line breaks and spaces go and the names come
    // out sorted, a before b.
    EXPECT_EQ(answer.body.view(), R"({"a":2,"b":1})");
    EXPECT_EQ(header_of(answer, "content-type"), "application/json");
    EXPECT_FALSE(fixture.respond(request("HEAD", "/v1/snapshot", authorized)).send_body);
}

TEST(SnapshotRouteTest, EventStreamNeedsATokenAndAnswersHeadWithoutProducer) {
    RouterFixture fixture;
    EXPECT_EQ(fixture.respond(request("GET", "/v1/snapshot/sse")).status, 401u);
    const net::HttpHeaders authorized{{"Authorization", "Bearer " + fixture.token()}};
    // An accepted stream is a StreamingResponse, so it goes through handle(); the refusal above is
    // a plain answer and fits respond().
    auto reply = fixture.handle(request("GET", "/v1/snapshot/sse", authorized));
    ASSERT_TRUE(std::holds_alternative<net::StreamingResponse>(reply));
    const auto& stream = std::get<net::StreamingResponse>(reply);
    EXPECT_EQ(stream.status, 200u);
    EXPECT_EQ(net::find_header(stream.headers, "content-type"), "text/event-stream");
    EXPECT_EQ(net::find_header(stream.headers, "cache-control"), "no-cache");
    // Set but not called in this test: the coroutine ends with the reply, before any event is
    // produced.
    EXPECT_TRUE(stream.produce);

    auto head = fixture.handle(request("HEAD", "/v1/snapshot/sse", authorized));
    ASSERT_TRUE(std::holds_alternative<net::StreamingResponse>(head));
    EXPECT_FALSE(std::get<net::StreamingResponse>(head).produce);
}

TEST(TrustedAnswerTest, OnlyAValidTokenOrASuccessfulPairingMarksTheAnswer) {
    RouterFixture fixture;
    // Without a readable snapshot the authorized snapshot requests would end in 500.
    testing::write_file(fixture.state.config.snapshot_path, "{}");
    const net::HttpHeaders authorized{{"Authorization", "Bearer " + fixture.token()}};
    const net::HttpHeaders forged{{"Authorization", "Bearer forged"}};
    const auto proof = nlohmann::json{{"client_pubkey_hash", "phone"},
                                      {"proof", proof_for(fixture.state.shared_secret, "phone")}};
    // Rows share one fixture and run in order. The mark follows the outcome and not the header
    // alone: a valid token on an unknown path leaves it unset, and a pairing sets it without any
    // token in the request.
    const struct {
        const char* what;
        net::HttpRequest request;
        unsigned status;
        bool trusted;
    } cases[] = {
        {"health", request("GET", "/v1/health"), 200, false},
        {"unknown path", request("GET", "/v1/nothing", authorized), 404, false},
        {"snapshot", request("GET", "/v1/snapshot", authorized), 200, true},
        {"snapshot head", request("HEAD", "/v1/snapshot", authorized), 200, true},
        {"snapshot, forged token", request("GET", "/v1/snapshot", forged), 401, false},
        {"event stream", request("GET", "/v1/snapshot/sse", authorized), 200, true},
        {"event stream, no token", request("GET", "/v1/snapshot/sse"), 401, false},
        {"pairing", json_post("/v1/pair", proof.dump()), 200, true},
        {"pairing, wrong proof",
         json_post("/v1/pair", R"({"client_pubkey_hash":"phone","proof":"00"})"), 401, false},
        {"pairing, unreadable body", json_post("/v1/pair", "{"), 400, false},
        {"pin pairing", json_post("/v1/pair_with_pin", pin_body("123456"), peer(60)), 200, true},
        {"pin pairing, wrong pin", json_post("/v1/pair_with_pin", pin_body("654321"), peer(61)),
         401, false},
        // Last: it replaces the PIN.
        {"refresh", request("POST", "/v1/refresh_pin", authorized), 200, true},
        {"refresh, no token", request("POST", "/v1/refresh_pin"), 401, false},
    };
    for (const auto& [what, made, status, trusted] : cases) {
        const auto reply = fixture.handle(made);
        EXPECT_EQ(net::reply_status(reply), status) << what;
        EXPECT_EQ(net::reply_trusted(reply), trusted) << what;
    }
}

}  // namespace
}  // namespace zemvari::syncd
