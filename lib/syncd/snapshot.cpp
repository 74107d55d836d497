/*
 * Serves the snapshot file in two ways, as one JSON answer and as a stream of server-sent events.
 * Both stat the file and look for a cached answer under that stamp; on a miss the file is read on
 * the blocking pool and both forms are made from the same text. The JSON body is parsed and
 * written anew, while the event carries the text unchanged, so a file with invalid JSON still
 * yields events although the JSON route answers 500. Both handlers authorize the session before
 * they touch the file or start the stream.
 */
#include "zemvari/syncd/snapshot.h"

#include "zemvari/async/blocking_pool.h"
#include "zemvari/syncd/config_files.h"
#include "zemvari/syncd/json_body.h"
#include "zemvari/syncd/router.h"

#include "zemvari/json/emitter.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>

namespace zemvari::syncd {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Deeper nesting is refused rather than risking the stack.
constexpr int kMaxJsonDepth = 128;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Recursive, so it relies on rewrite_snapshot_json having refused deep nesting first. Each number
// kind has its own call, so an integer such as 18446744073709551615 is not rounded through a
// double.
void emit_value(json::Emitter& out, const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            out.null_value();
            return;
        case nlohmann::json::value_t::boolean:
            out.boolean(value.get<bool>());
            return;
        case nlohmann::json::value_t::number_integer:
            out.signed_integer(value.get<std::int64_t>());
            return;
        case nlohmann::json::value_t::number_unsigned:
            out.unsigned_integer(value.get<std::uint64_t>());
            return;
        case nlohmann::json::value_t::number_float:
            out.number(value.get<double>());
            return;
        case nlohmann::json::value_t::string:
            out.string(value.get_ref<const std::string&>());
            return;
        case nlohmann::json::value_t::array:
            out.begin_array();
            for (const auto& element : value) emit_value(out, element);
            out.end_array();
            return;
        case nlohmann::json::value_t::object:
            // nlohmann keeps members in a std::map: ascending byte order, the later of two
            // members with one name.
            out.begin_object();
            for (const auto& [name, member] : value.items()) {
                out.key(name);
                emit_value(out, member);
            }
            out.end_object();
            return;
        // Parsed JSON text gives no binary value, and a parse that discarded values for depth is
        // refused before this function runs.
        case nlohmann::json::value_t::binary:
        case nlohmann::json::value_t::discarded:
            out.null_value();
            return;
    }
}

}  // namespace

// The error side holds a message for the caller; read_answer uses only the fact that there was an
// error.
std::expected<std::string, std::string> rewrite_snapshot_json(std::string_view text) {
    // nlohmann would skip a byte-order mark; it is not whitespace.
    if (text.starts_with(kByteOrderMark)) return std::unexpected("byte-order mark before value");
    // nlohmann would end the text at a NUL byte and take what comes before; JSON has none.
    if (text.find('\0') != std::string_view::npos) return std::unexpected("NUL byte in the text");
    bool too_deep = false;
    const nlohmann::json::parser_callback_t watch_depth =
        [&too_deep](int depth, nlohmann::json::parse_event_t, const nlohmann::json&) {
            // Returning false makes nlohmann drop the value without an error, which would leave a
            // shortened document. The flag records that this happened and stays set, so the whole
            // text can be refused after the parse.
            if (depth > kMaxJsonDepth) too_deep = true;
            return !too_deep;
        };
    nlohmann::json value;
    try {
        // Numbers that do not fit a 64-bit float are refused by nlohmann itself.
        value = nlohmann::json::parse(text, watch_depth, /*allow_exceptions=*/true,
                                      /*ignore_comments=*/false);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(error.what());
    }
    if (too_deep) return std::unexpected("nesting deeper than 128 levels");
    std::string out;
    json::Emitter emitter(out);
    emit_value(emitter, value);
    return out;
}

std::string format_sse_event(std::string_view name, std::string_view data) {
    std::string event;
    // The 16 bytes are the fixed parts of an event with one data line: 7 for "event: ", 6 for
    // "data: " and 3 line ends. More lines let the string grow.
    event.reserve(name.size() + data.size() + 16);
    event.append("event: ").append(name).push_back('\n');
    if (!data.empty()) {
        for (;;) {
            // A raw line break would end the data field, so each piece gets its own prefix: "a\nb"
            // becomes "data: a" and "data: b". The piece after the last break is sent even if
            // empty, so a final newline survives.
            const auto line_end = data.find_first_of("\r\n");
            event.append("data: ").append(data.substr(0, line_end)).push_back('\n');
            if (line_end == std::string_view::npos) break;
            data.remove_prefix(line_end + 1);
        }
    }
    // The blank line ends the event; a client does not deliver it before that.
    event.push_back('\n');
    return event;
}

namespace {

// Reads the file and makes its answer, reusing the last one when the text is the same; null when
// the file cannot be read. Runs on the blocking pool.
std::shared_ptr<const SnapshotAnswer> read_answer(const fs::path& path, SnapshotCache& cache,
                                                  const FileStamp& stamp) {
    // Taken before the read, so that keep() judges the file times against a moment when no byte
    // had been read yet. A later time could make a file that changed during the read look settled.
    const std::int64_t read_started = wall_clock_ns();
    auto text = read_text_file(path);
    if (!text) return nullptr;
    auto answer = cache.last();
    if (!answer || answer->text != *text) {
        auto body = rewrite_snapshot_json(*text);
        // Must come before the text is moved into the answer below.
        auto event = std::make_shared<const std::string>(format_sse_event("snapshot", *text));
        answer = std::make_shared<const SnapshotAnswer>(SnapshotAnswer{
            .text = std::move(*text),
            .body = body ? std::make_shared<const std::string>(std::move(*body)) : nullptr,
            .event = std::move(event),
        });
    }
    // Also done for a reused answer, so that the file's new stamp leads to it.
    cache.keep(stamp, read_started, answer);
    return answer;
}

}  // namespace

SnapshotEventStream::SnapshotEventStream(fs::path snapshot_path,
                                         std::shared_ptr<SnapshotCache> cache)
    : path_(std::move(snapshot_path)), cache_(std::move(cache)) {}

// Null means there is nothing to send: the file has no stamp, has not changed, or could not be
// read.
asio::awaitable<std::shared_ptr<const std::string>> SnapshotEventStream::check() {
    const fs::path& path = path_;
    const auto stamp = co_await async::run_blocking([&path] { return stamp_of(path); });
    // Any different modification time counts, even an older one, as when an earlier copy is put
    // back. A change of the file's mode alone sends nothing.
    if (!stamp || stamp->modified_ns == last_write_ns_) co_return nullptr;
    // Remembered before the read: a read that fails now waits for the next change.
    last_write_ns_ = stamp->modified_ns;
    auto answer = cache_->find(*stamp);
    if (!answer) {
        SnapshotCache& cache = *cache_;
        // The lambda borrows from this coroutine's frame, so the call must be awaited here and not
        // detached.
        answer = co_await async::run_blocking(
            [&path, &cache, &stamp] { return read_answer(path, cache, *stamp); });
        if (!answer) co_return nullptr;
    }
    co_return answer->event;
}

asio::awaitable<void> snapshot_event_stream(fs::path snapshot_path,
                                            std::shared_ptr<SnapshotCache> cache,
                                            SnapshotStreamTiming timing, net::ChunkSink& sink) {
    using Clock = asio::steady_timer::clock_type;
    SnapshotEventStream stream(std::move(snapshot_path), std::move(cache));
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto next_check = Clock::now();
    auto last_sent = Clock::now();
    for (;;) {
        // Sleeps until the nearer of the two deadlines. With checks every 2 s and a keep-alive of
        // 15 s, an unchanged file is checked at 0, 2 and so on to 14, and the keep-alive goes out
        // at 15.
        timer.expires_at(std::min(next_check, last_sent + timing.keep_alive));
        co_await timer.async_wait(asio::use_awaitable);
        if (Clock::now() >= next_check) {
            next_check += timing.check_interval;
            // After a long delay the missed checks are skipped instead of run in a burst. With an
            // interval of 2, a check due at 10 that runs at 17 is followed by one at 19, not 12.
            if (next_check < Clock::now()) next_check = Clock::now() + timing.check_interval;
            if (auto event = co_await stream.check()) {
                // A false result from send ends the stream. A sent event also restarts the
                // keep-alive period.
                if (!co_await sink.send(net::ResponseBody(std::move(event)))) co_return;
                last_sent = Clock::now();
                continue;
            }
        }
        // The clock is read again because the check above may have taken time.
        if (Clock::now() >= last_sent + timing.keep_alive) {
            if (!co_await sink.send(std::string(kSseKeepAlive))) co_return;
            last_sent = Clock::now();
        }
    }
}

asio::awaitable<net::HttpResponse> snapshot_handler(const SyncServerState& state,
                                                    const net::HttpHeaders& headers) {
    if (co_await authorize_session(state, headers) != BearerCheck::Authorized) {
        co_return bare_status(401);
    }
    const fs::path& path = state.config.snapshot_path;
    // A stat per request, on the worker: as cheap as the open a file server does per request.
    const auto stamp = stamp_of(path);
    if (!stamp) co_return bare_status(500);
    auto answer = state.snapshot_cache->find(*stamp);
    // Also a miss while the file's times are too recent for the cache to trust, so a file just
    // written is read for each request until it settles.
    if (!answer) {
        SnapshotCache& cache = *state.snapshot_cache;
        answer = co_await async::run_blocking(
            [&path, &cache, &stamp] { return read_answer(path, cache, *stamp); });
        if (!answer) co_return bare_status(500);
    }
    if (!answer->body) co_return bare_status(500);
    co_return json_response(net::ResponseBody(answer->body));
}

// The file itself is not looked at here, so a missing snapshot still opens a stream, which carries
// keep-alives until the file appears.
asio::awaitable<net::HttpReply> snapshot_sse_handler(const SyncServerState& state,
                                                     const net::HttpHeaders& headers) {
    if (co_await authorize_session(state, headers) != BearerCheck::Authorized) {
        co_return bare_status(401);
    }
    net::StreamingResponse stream;
    stream.headers = {{"content-type", "text/event-stream"}, {"cache-control", "no-cache"}};
    // Captured by value because the producer runs after this handler has returned. The lambda then
    // passes copies on, so the stream's coroutine owns its path and cache.
    stream.produce = [path = state.config.snapshot_path, cache = state.snapshot_cache,
                      timing = state.stream_timing](net::ChunkSink& sink) {
        return snapshot_event_stream(path, cache, timing, sink);
    };
    co_return stream;
}

}  // namespace zemvari::syncd
