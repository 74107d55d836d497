#pragma once
// The two routes through which a paired device reads the usage snapshot: the file's JSON once,
// or a server-sent-events stream that sends the file again whenever it has been rewritten.

#include "zemvari/net/http_message.h"
#include "zemvari/syncd/router_state.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zemvari::syncd {

// The JSON text written back compactly: no blanks, members of every object in ascending byte
// order (a repeated name keeps the later value), 64-bit integers with their digits, other
// numbers as the shortest float that reads back the same. Only whitespace may surround the value;
// the error says why the text is not JSON.
std::expected<std::string, std::string> rewrite_snapshot_json(std::string_view text);

// One server-sent event: the "event:" line, a "data: " line for every line of data (split at
// each line feed and each carriage return), then an empty line.
std::string format_sse_event(std::string_view name, std::string_view data);

// The keep-alive comment sent when no event went out for a while.
inline constexpr std::string_view kSseKeepAlive = ":\n\n";

// The change detection of one event stream: each check reads the file's metadata and, when its
// last-write time differs from the one last seen, remembers the new time and takes the event of
// the file's content from the cache, which reads the file unless another stream or request of
// this version already has.
class SnapshotEventStream {
  public:
    SnapshotEventStream(std::filesystem::path snapshot_path, std::shared_ptr<SnapshotCache> cache);

    // One check; the "snapshot" event to send, shared by every stream of this content, or null.
    // Metadata and file are read on the blocking pool.
    boost::asio::awaitable<std::shared_ptr<const std::string>> check();

  private:
    std::filesystem::path path_;
    std::shared_ptr<SnapshotCache> cache_;
    std::optional<std::int64_t> last_write_ns_;
};

// The body of an event stream: a check at once and then every check_interval, an event for each
// change, and a keep-alive comment whenever keep_alive passes without anything sent. Ends when
// the sink refuses a chunk.
boost::asio::awaitable<void> snapshot_event_stream(std::filesystem::path snapshot_path,
                                                   std::shared_ptr<SnapshotCache> cache,
                                                   SnapshotStreamTiming timing,
                                                   net::ChunkSink& sink);

// GET /v1/snapshot: 200 with the file's JSON, 401, or 500 when it cannot be read or parsed. The
// file is stat'ed on every request and read and re-written only when it changed (SnapshotCache);
// the body is the cached buffer itself.
boost::asio::awaitable<net::HttpResponse> snapshot_handler(const SyncServerState& state,
                                                           const net::HttpHeaders& headers);

// GET /v1/snapshot/sse: 200 with an open event stream, or 401.
boost::asio::awaitable<net::HttpReply> snapshot_sse_handler(const SyncServerState& state,
                                                            const net::HttpHeaders& headers);

}  // namespace zemvari::syncd
