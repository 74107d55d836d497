#pragma once
// Pairing proofs, session tokens and the bearer check of the session routes.
//
// A session token is the base64 of "{client}:{issued_at}:{hex HMAC-SHA256 of client:issued_at}"
// under the shared secret. It never expires by itself: a good signature is accepted, and the
// session store keeps a sliding window of 180 days of inactivity per token.

#include "zemvari/syncd/config.h"
#include "zemvari/syncd/session_store.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zemvari::syncd {

// 180 days: how long a session may stay unused; the pairing answer reports it as ttl_seconds.
inline constexpr std::uint64_t kSessionIdleLimitSeconds = 15552000;

// True when proof is the hex HMAC-SHA256 (either case) of message under key; compared in
// constant time.
bool verify_proof(std::span<const std::uint8_t> key, std::string_view message,
                  std::string_view proof);

std::string make_session_token(std::span<const std::uint8_t> key,
                               std::string_view client_pubkey_hash, std::uint64_t issued_at);

// 64 lower-case hex digits of the SHA-256 of the token text as sent.
std::string session_key(std::string_view token);

// The session key of a token whose form and signature are good under key; nothing otherwise.
std::optional<std::string> verified_session_key(std::span<const std::uint8_t> key,
                                                std::string_view token);

// The window of a verified token's session: an unknown session is registered, a known one
// within 15552000 s of its last use is moved to now; false (and nothing changed) past it.
bool apply_session_window(SessionStore& store, const std::string& session_key, std::uint64_t now);

// Checks the token's form and signature, then its window in the store: an unknown token is
// registered, a known one within 15552000 s of its last use is moved to now.
bool authorize_token(std::span<const std::uint8_t> key, std::string_view token, SessionStore& store,
                     std::uint64_t now);

// Tokens already found good under one shared secret, with their session keys, so that a token
// presented again skips the decoding and both hashes; its window is still checked every time.
// Only verified tokens enter, and at most kMaxTokens of them. Thread-safe.
class VerifiedTokens {
  public:
    static constexpr std::size_t kMaxTokens = 1024;

    std::optional<std::string> session_key_of(std::string_view token) const;
    void remember(std::string_view token, std::string session_key);

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> keys_;
};

enum class BearerCheck {
    Authorized,
    Unauthorized,  // answer 401 with an empty body
};

// The bearer check of a request. authorization is the first value of its Authorization header,
// as raw bytes (nothing when the header is absent). An accepted check that moved the session's
// last use stages sessions.json while holding the store's write lock and waits for the write
// after releasing it; a failed save only warns. The secret's bytes must stay alive until the
// returned awaitable completes; so must verified, the tokens known good under that secret,
// when given.
boost::asio::awaitable<BearerCheck> authorize_request(std::span<const std::uint8_t> shared_secret,
                                                      SharedSessionFile file,
                                                      SharedSessionStore store,
                                                      std::optional<std::string> authorization,
                                                      UnixClock clock = system_unix_now,
                                                      VerifiedTokens* verified = nullptr);

// Records a newly issued token as seen now and saves sessions.json (written after the store's
// lock is released, awaited); a failed save only warns.
boost::asio::awaitable<void> persist_new_session(SharedSessionFile file, SharedSessionStore store,
                                                 std::string token, std::uint64_t now);

}  // namespace zemvari::syncd
