#pragma once
// The one state value every route works on, and the records of the pairing routes.

#include "zemvari/async/async_lock.h"
#include "zemvari/syncd/config.h"
#include "zemvari/syncd/pin.h"
#include "zemvari/syncd/session_store.h"
#include "zemvari/syncd/snapshot_cache.h"
#include "zemvari/syncd/tokens.h"
#include "zemvari/text/base64.h"

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zemvari::syncd {

inline constexpr std::uint64_t kPinAttemptWindowSeconds = 300;
inline constexpr std::size_t kMaxPinAttempts = 3;

// The recent PIN pairing attempts of each client IP address, oldest first, at most three.
using PinAttemptMap = std::map<boost::asio::ip::address, std::vector<std::uint64_t>>;
using SharedPinAttempts = std::shared_ptr<async::AsyncMutex<PinAttemptMap>>;

inline constexpr std::chrono::milliseconds kSnapshotStreamInterval{15'000};

// How often an event stream looks at the snapshot file, and after how long without an event it
// sends a keep-alive comment. Tests shorten both.
struct SnapshotStreamTiming {
    std::chrono::milliseconds check_interval = kSnapshotStreamInterval;
    std::chrono::milliseconds keep_alive = kSnapshotStreamInterval;
};

struct SyncServerState {
    DaemonConfig config;
    text::Bytes shared_secret;
    SharedSessionFile session_file;  // sessions.json and its writer
    SharedPinInfo pin_info;
    SharedSessionStore session_store;
    SharedPinAttempts pin_attempts;
    // The wall clock of the routes; tests substitute it.
    UnixClock clock = system_unix_now;
    SnapshotStreamTiming stream_timing;
    // Session tokens whose signature was found good under shared_secret.
    std::shared_ptr<VerifiedTokens> verified_tokens = std::make_shared<VerifiedTokens>();
    // The answer of /v1/snapshot, made again whenever state.json changes.
    std::shared_ptr<SnapshotCache> snapshot_cache = std::make_shared<SnapshotCache>();
};

// The body of POST /v1/pair.
struct PairRequest {
    std::string client_pubkey_hash;
    std::string proof;
};

// The body of POST /v1/pair_with_pin.
struct PinPairRequest {
    std::string client_pubkey_hash;
    std::string pin;
};

// The answer of both pairing routes.
struct PairResponse {
    std::string session_token;
    std::uint64_t issued_at = 0;
    std::uint64_t ttl_seconds = 0;
    std::string shared_secret_b64;
};

// The wall clock as whole Unix seconds, or nothing before 1970.
std::optional<std::uint64_t> unix_now();

enum class PinAttemptVerdict { Counted, Limited };

// Prunes the attempts that are 300 s old or older (a time after now counts as 0 s old), then
// refuses when three remain, else records now.
PinAttemptVerdict record_pin_attempt(std::vector<std::uint64_t>& attempts, std::uint64_t now);

}  // namespace zemvari::syncd
