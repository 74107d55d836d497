// The health probe, pairing by proof, pairing by PIN and the PIN refresh.

#include "zemvari/syncd/json_body.h"
#include "zemvari/syncd/router.h"
#include "zemvari/syncd/tokens.h"

#include "zemvari/json/reader.h"
#include "zemvari/json/writer.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace zemvari::syncd {

namespace asio = boost::asio;

// How the strict reader and the writer see the pairing records.
constexpr auto json_schema(json::SchemaOf<PairRequest>) {
    return json::record<PairRequest>(
        "PairRequest",
        json::field<&PairRequest::client_pubkey_hash>("client_pubkey_hash", json::required),
        json::field<&PairRequest::proof>("proof", json::required));
}
// Both fields are required, so a body that lacks one is refused in read_json_body, before
// pair_with_pin_handler runs and before it uses up a PIN attempt.
constexpr auto json_schema(json::SchemaOf<PinPairRequest>) {
    return json::record<PinPairRequest>(
        "PinPairRequest",
        json::field<&PinPairRequest::client_pubkey_hash>("client_pubkey_hash", json::required),
        json::field<&PinPairRequest::pin>("pin", json::required));
}
constexpr auto json_schema(json::SchemaOf<PairResponse>) {
    return json::record<PairResponse>(
        "PairResponse", json::field<&PairResponse::session_token>("session_token"),
        json::field<&PairResponse::issued_at>("issued_at"),
        json::field<&PairResponse::ttl_seconds>("ttl_seconds"),
        json::field<&PairResponse::shared_secret_b64>("shared_secret_b64"));
}
constexpr auto json_schema(json::SchemaOf<PinInfo>) {
    return json::record<PinInfo>("PinInfo", json::field<&PinInfo::pin>("pin"),
                                 json::field<&PinInfo::issued_at>("issued_at"),
                                 json::field<&PinInfo::ttl_seconds>("ttl_seconds"));
}

namespace {

constexpr std::string_view kHealthBody = R"({"ok":true})";

// Two checks run in order, first on the headers and the body as received, then on the JSON. Either
// failure comes back as a finished response in the error side, which the router sends as it is.
template <typename Record>
std::expected<Record, net::HttpResponse> read_json_body(const net::HttpRequest& request) {
    if (auto refusal = refuse_unreadable_body(request.headers, request.body)) {
        return std::unexpected(std::move(*refusal));
    }
    auto record = json::read<Record>(request.body.bytes);
    if (!record) {
        // The data category is taken as JSON that parsed but did not fit the record, and
        // refuse_json_body is told which of the two cases it has.
        const bool well_formed = record.error().category == json::ErrorCategory::data;
        return std::unexpected(refuse_json_body(well_formed, record.error().text()));
    }
    return std::move(*record);
}

// Equal length, then every byte compared without stopping at the first difference.
bool pins_match(std::string_view sent, std::string_view current) {
    // CRYPTO_memcmp reads the same number of bytes from both buffers, so without this test a
    // longer sent PIN would make it read past the end of the current one.
    if (sent.size() != current.size()) return false;
    return CRYPTO_memcmp(sent.data(), current.data(), sent.size()) == 0;
}

// The common end of both pairing ways. Nothing is verified here, so the caller must have checked
// the proof or the PIN first. The same time goes into the token, the answer and the stored
// session.
asio::awaitable<net::HttpResponse> issue_session(const SyncServerState& state,
                                                 std::string_view client_pubkey_hash,
                                                 std::uint64_t now) {
    PairResponse response{
        .session_token = make_session_token(state.shared_secret, client_pubkey_hash, now),
        .issued_at = now,
        .ttl_seconds = kSessionIdleLimitSeconds,
        .shared_secret_b64 = text::base64_encode(state.shared_secret),
    };
    // Awaited before the answer is built, so the client does not see its token until this call has
    // finished.
    co_await persist_new_session(state.session_file, state.session_store, response.session_token,
                                 now);
    auto answer = json_response(pair_response_json(response));
    co_return answer;
}

}  // namespace

std::optional<std::uint64_t> unix_now() {
    return system_unix_now();
}

// A sliding window: attempts that have aged out are dropped first, then the rest are counted. A
// limited attempt is not added to the list, so trying again while refused does not lengthen the
// wait.
PinAttemptVerdict record_pin_attempt(std::vector<std::uint64_t>& attempts, std::uint64_t now) {
    std::erase_if(attempts, [now](std::uint64_t at) {
        // The times are unsigned. If the clock was set back from 105 to 100, a plain subtraction
        // would wrap to a huge age and forget the attempt; age 0 keeps it.
        const std::uint64_t age = now >= at ? now - at : 0;
        return age >= kPinAttemptWindowSeconds;
    });
    if (attempts.size() >= kMaxPinAttempts) return PinAttemptVerdict::Limited;
    attempts.push_back(now);
    return PinAttemptVerdict::Counted;
}

// read_json_body is local to this file, so the router reaches it through this function and the
// next.
std::expected<PairRequest, net::HttpResponse> read_pair_request(const net::HttpRequest& request) {
    return read_json_body<PairRequest>(request);
}

std::expected<PinPairRequest, net::HttpResponse> read_pin_pair_request(
    const net::HttpRequest& request) {
    return read_json_body<PinPairRequest>(request);
}

std::string pair_response_json(const PairResponse& response) {
    return json::write(response);
}

std::string pin_info_json(const PinInfo& pin) {
    return json::write(pin);
}

// Not a coroutine itself: it hands its caller the awaitable of authorize_request. A missing header
// is passed on as an empty optional. The token cache goes over as a raw pointer, so the state must
// live until the await is done.
asio::awaitable<BearerCheck> authorize_session(const SyncServerState& state,
                                               const net::HttpHeaders& headers) {
    std::optional<std::string> authorization;
    if (auto value = net::find_header(headers, "authorization"))
        authorization = std::string(*value);
    return authorize_request(state.shared_secret, state.session_file, state.session_store,
                             std::move(authorization), state.clock, state.verified_tokens.get());
}

net::HttpResponse health_handler() {
    // The same bytes every time: one buffer that every answer shares.
    static const auto body = std::make_shared<const std::string>(kHealthBody);
    return json_response(net::ResponseBody(body));
}

asio::awaitable<net::HttpResponse> pair_handler(const SyncServerState& state, PairRequest request) {
    // Tested before the clock is read, so a wrong proof gets 401 even when no time is available.
    if (!verify_proof(state.shared_secret, request.client_pubkey_hash, request.proof)) {
        co_return bare_status(401);
    }
    const auto now = state.clock();
    if (!now) co_return bare_status(500);
    auto answer = co_await issue_session(state, request.client_pubkey_hash, *now);
    co_return answer;
}

asio::awaitable<net::HttpResponse> pair_with_pin_handler(const SyncServerState& state,
                                                         asio::ip::address peer,
                                                         PinPairRequest request) {
    const auto now = state.clock();
    if (!now) co_return bare_status(500);
    // Held until the answer is decided, so that PIN pairings run one after another and the
    // limit holds under parallel requests. Lock order: attempts, PIN, sessions.
    auto attempts = co_await state.pin_attempts->lock();
    // Counted before the PIN is looked at, so a right, wrong or late PIN each uses up one attempt.
    // An address seen for the first time gets an empty list from operator[].
    if (record_pin_attempt((*attempts)[peer], *now) == PinAttemptVerdict::Limited) {
        co_return bare_status(429);
    }
    auto pin = co_await state.pin_info->read();
    // The first test keeps the unsigned subtraction from wrapping and treats a PIN from the future
    // as expired. With issued_at 1000 and ttl_seconds 300, times 1000 to 1300 pass, while 999 and
    // 1301 get 410.
    if (*now < pin->issued_at || *now - pin->issued_at > pin->ttl_seconds) {
        co_return bare_status(410);
    }
    if (!pins_match(request.pin, pin->pin)) co_return bare_status(401);
    // The PIN stays in place after a match, so another client can pair with it while it is still
    // valid.
    auto answer = co_await issue_session(state, request.client_pubkey_hash, *now);
    co_return answer;
}

asio::awaitable<net::HttpResponse> refresh_pin_handler(const SyncServerState& state,
                                                       const net::HttpHeaders& headers) {
    if (co_await authorize_session(state, headers) != BearerCheck::Authorized) {
        co_return bare_status(401);
    }
    // The state's own clock is passed on, the same one that pair_with_pin_handler measures the
    // PIN's age with.
    const PinSources sources{.clock = state.clock};
    auto refreshed = co_await refresh_pin(state.pin_info, state.config, sources);
    // The client learns the new PIN only when refresh_pin reports it as written; otherwise it gets
    // a bare 500.
    if (!refreshed.written) co_return bare_status(500);
    co_return json_response(pin_info_json(refreshed.pin));
}

}  // namespace zemvari::syncd
