#pragma once
// The two routes through which a paired device reads the usage snapshot: the file's JSON once,
// or a server-sent-events stream that sends the file again whenever it has been rewritten.

#include "zemvari/net/http_message.h"
#include "zemvari/syncd/router_state.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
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
// last-write time differs from the one last seen, remembers the new time and reads the file.
class SnapshotEventStream {
  public:
    explicit SnapshotEventStream(std::filesystem::path snapshot_path);

    // One check; the text of the "snapshot" event to send, or nothing. Metadata and file are
    // read on the blocking pool.
    boost::asio::awaitable<std::optional<std::string>> check();

  private:
    std::filesystem::path path_;
    std::optional<std::filesystem::file_time_type> last_write_;
};

// The body of an event stream: a check at once and then every check_interval, an event for each
// change, and a keep-alive comment whenever keep_alive passes without anything sent. Ends when
// the sink refuses a chunk.
boost::asio::awaitable<void> snapshot_event_stream(std::filesystem::path snapshot_path,
                                                   SnapshotStreamTiming timing,
                                                   net::ChunkSink& sink);

// GET /v1/snapshot: 200 with the file's JSON, 401, or 500 when it cannot be read or parsed. The
// file is stat'ed on every request and read and re-written only when it changed (SnapshotCache).
boost::asio::awaitable<net::HttpResponse> snapshot_handler(const SyncServerState& state,
                                                           const net::HttpHeaders& headers);

// GET /v1/snapshot/sse: 200 with an open event stream, or 401.
boost::asio::awaitable<net::HttpReply> snapshot_sse_handler(const SyncServerState& state,
                                                            const net::HttpHeaders& headers);

}  // namespace zemvari::syncd
