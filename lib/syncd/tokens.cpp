/*
 * Makes session tokens and decides whether a request may use one. A token is the base64 of
 * "hash:time:mac", where the HMAC-SHA256 covers "hash:time"; its session is filed under the
 * SHA-256 of the token text, with the time of last use. A request must pass the header check, then
 * the MAC check or a lookup among tokens that passed it before, then the idle window. A changed
 * store is staged for saving under the write lock, and the wait for the file comes after that lock
 * is released.
 */
#include "zemvari/syncd/tokens.h"

#include "zemvari/text/base64.h"
#include "zemvari/text/decimal.h"
#include "zemvari/text/hex.h"
#include "zemvari/text/utf8.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <boost/asio/this_coro.hpp>

#include <fmt/core.h>

#include <array>

namespace zemvari::syncd {

namespace {

using Mac = std::array<std::uint8_t, SHA256_DIGEST_LENGTH>;

constexpr std::string_view kBearerPrefix = "Bearer ";

Mac hmac_sha256(std::span<const std::uint8_t> key, std::string_view message) {
    static constexpr std::uint8_t kNoKey = 0;
    Mac mac{};
    unsigned int length = 0;
    // An empty span may carry a null pointer, so kNoKey supplies a real address while the length
    // stays 0.
    HMAC(EVP_sha256(), key.empty() ? &kNoKey : key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac.data(),
         &length);
    return mac;
}

// Visible ASCII and horizontal tabs only, as a header value must be to be read as text.
bool is_visible_ascii(std::string_view value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
    }
    return true;
}

// Returns a copy, which lets a caller compare the record before and after a change.
std::optional<SessionRecord> record_of(const SessionStore& store, const std::string& key) {
    const auto found = store.sessions.find(key);
    if (found == store.sessions.end()) return std::nullopt;
    return found->second;
}

}  // namespace

// Compares decoded bytes, not text, so hex digits of either case pass.
bool verify_proof(std::span<const std::uint8_t> key, std::string_view message,
                  std::string_view proof) {
    const auto decoded = text::decode_hex(proof);
    if (!decoded) return false;
    const Mac expected = hmac_sha256(key, message);
    // CRYPTO_memcmp reads expected.size() bytes from both sides, so the lengths must agree first.
    // Its running time doesn't depend on where the bytes differ.
    if (decoded->size() != expected.size()) return false;
    return CRYPTO_memcmp(decoded->data(), expected.data(), expected.size()) == 0;
}

// For "client" and 1234 the text before base64 is "client:1234:" and 64 hex digits. The hash must
// hold no colon, or verified_session_key refuses the token.
std::string make_session_token(std::span<const std::uint8_t> key,
                               std::string_view client_pubkey_hash, std::uint64_t issued_at) {
    const std::string message = fmt::format("{}:{}", client_pubkey_hash, issued_at);
    return text::base64_encode(
        fmt::format("{}:{}", message, text::hex_lower(hmac_sha256(key, message))));
}

// Hashes the base64 text as it stands and checks nothing about it.
std::string session_key(std::string_view token) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest.data());
    return text::hex_lower(digest);
}

// Gives the store key of a token whose form and MAC are both right. The issue time must parse but
// isn't compared with a clock.
std::optional<std::string> verified_session_key(std::span<const std::uint8_t> key,
                                                std::string_view token) {
    const auto decoded_bytes = text::base64_decode_strict(token);
    if (!decoded_bytes) return std::nullopt;
    const std::string_view decoded(reinterpret_cast<const char*>(decoded_bytes->data()),
                                   decoded_bytes->size());
    if (!text::is_valid_utf8(decoded)) return std::nullopt;

    // The MAC is hex and holds no colon, so the last colon is where the signed message ends.
    const std::size_t last_colon = decoded.rfind(':');
    if (last_colon == std::string_view::npos) return std::nullopt;
    const std::string_view signed_message = decoded.substr(0, last_colon);
    const std::string_view mac_text = decoded.substr(last_colon + 1);
    const std::size_t first_colon = signed_message.find(':');
    if (first_colon == std::string_view::npos) return std::nullopt;
    // All that follows the first colon must be one number: "a:b:5" fails on "b:5".
    if (!text::parse_unsigned_decimal(signed_message.substr(first_colon + 1))) return std::nullopt;
    if (!verify_proof(key, signed_message, mac_text)) return std::nullopt;
    return session_key(token);
}

bool apply_session_window(SessionStore& store, const std::string& session_key, std::uint64_t now) {
    // try_emplace leaves an existing record alone. A refusal needs an existing record with a time,
    // so refusing never adds an entry.
    auto [record, inserted] = store.sessions.try_emplace(session_key);
    if (!inserted && record->second.last_seen) {
        const std::uint64_t last = *record->second.last_seen;
        // With last = 100 and now = 90 the unsigned difference would wrap to a huge value; such a
        // record counts as idle for 0 seconds.
        const std::uint64_t idle = now > last ? now - last : 0;
        if (idle > kSessionIdleLimitSeconds) return false;
    }
    record->second.last_seen = now;
    return true;
}

bool authorize_token(std::span<const std::uint8_t> key, std::string_view token, SessionStore& store,
                     std::uint64_t now) {
    const auto verified = verified_session_key(key, token);
    // The store is touched only once the MAC has passed.
    return verified && apply_session_window(store, *verified, now);
}

std::optional<std::string> VerifiedTokens::session_key_of(std::string_view token) const {
    std::lock_guard hold(mutex_);
    const auto found = keys_.find(token);
    if (found == keys_.end()) return std::nullopt;
    // A copy, since another thread may clear the map as soon as the lock is released.
    return found->second;
}

void VerifiedTokens::remember(std::string_view token, std::string session_key) {
    std::lock_guard hold(mutex_);
    // Dropping the whole map bounds its size; a forgotten token only costs another MAC check.
    if (keys_.size() >= kMaxTokens) keys_.clear();
    keys_.emplace(std::string(token), std::move(session_key));
}

// shared_secret and verified are borrowed and must stay valid while the coroutine may still use
// them; the other arguments live in its frame.
boost::asio::awaitable<BearerCheck> authorize_request(std::span<const std::uint8_t> shared_secret,
                                                      SharedSessionFile file,
                                                      SharedSessionStore store,
                                                      std::optional<std::string> authorization,
                                                      UnixClock clock, VerifiedTokens* verified) {
    if (!authorization || authorization->empty() || !is_visible_ascii(*authorization) ||
        !authorization->starts_with(kBearerPrefix)) {
        co_return BearerCheck::Unauthorized;
    }
    const std::string_view token = std::string_view(*authorization).substr(kBearerPrefix.size());
    // Read once, so that both paths below judge by the same second.
    const auto now = clock();
    if (!now) co_return BearerCheck::Unauthorized;

    std::optional<std::string> key = verified ? verified->session_key_of(token) : std::nullopt;
    if (!key) {
        key = verified_session_key(shared_secret, token);
        if (!key) co_return BearerCheck::Unauthorized;
        if (verified) verified->remember(token, *key);
    }

    // Most checks come within the second of the session's last use and change nothing: those
    // are decided under the shared lock, taken without waiting, so they never queue behind one
    // another. Any other case, or a writer at work, takes the full path below.
    if (auto sessions = store->try_read()) {
        const auto record = record_of(**sessions, *key);
        // Equal times mean no idle time, so the window needs no check.
        if (record && record->last_seen == *now) co_return BearerCheck::Authorized;
    }

    // Declared outside the block so that the wait for the file happens without the write lock.
    SessionFile::Pending saving;
    {
        auto sessions = co_await store->write();
        // Looked up again, because another request may have moved the record since the shared lock
        // was released.
        const auto before = record_of(*sessions, *key);
        if (!apply_session_window(*sessions, *key, *now)) co_return BearerCheck::Unauthorized;
        // A use within the same second changes nothing; the file already says the same.
        if (before != record_of(*sessions, *key)) {
            saving = file->stage(*sessions, co_await boost::asio::this_coro::executor);
        }
    }
    if (saving) {
        // A failed save is only reported: the decision is made, and memory already holds the new
        // last use.
        if (auto saved = co_await SessionFile::written(std::move(saving)); !saved) {
            warn_line(fmt::format("failed to persist session refresh; continuing: {}",
                                  saved.error().message()));
        }
    }
    co_return BearerCheck::Authorized;
}

// Sets the last use without asking the window, so an existing entry is overwritten. A failed save
// shows only as a warning, and the session stays in memory.
boost::asio::awaitable<void> persist_new_session(SharedSessionFile file, SharedSessionStore store,
                                                 std::string token, std::uint64_t now) {
    SessionFile::Pending saving;
    {
        auto sessions = co_await store->write();
        sessions->sessions[session_key(token)] = SessionRecord{now};
        saving = file->stage(*sessions, co_await boost::asio::this_coro::executor);
    }
    if (auto saved = co_await SessionFile::written(std::move(saving)); !saved) {
        warn_line(
            fmt::format("failed to persist new session; continuing: {}", saved.error().message()));
    }
}

}  // namespace zemvari::syncd
