// HTTP/2 over TLS with nghttp2: the library parses and frames, this file moves its bytes and
// hands each complete request stream to the router.

#include "connection_deadline.h"
#include "fair_turns.h"
#include "pending_bytes.h"
#include "request_authority.h"
#include "tls_send.h"
#include "transport_session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/container/small_vector.hpp>

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <map>
#include <optional>
#include <vector>

namespace zemvari::net {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

using Clock = asio::steady_timer::clock_type;

// Open streams of one connection, and with them running handlers: a phone needs a few; the
// handlers of reset streams still winding down count against it too. A stream reset in the same
// read as its request never starts its handler.
constexpr std::uint32_t kMaxConcurrentStreams = 100;
// What the requests of one connection may hold before they reach the router (header fields
// and buffered bodies), so that one connection cannot pin more than a few MiB; a stream that
// would go past it is refused.
constexpr std::size_t kMaxHeldRequestBytes = 4 * 1024 * 1024;
// A streaming answer whose client does not read is dropped once this much waits unsent.
constexpr std::size_t kMaxPendingStreamBytes = 4 * 1024 * 1024;
// What the write loop gathers from nghttp2 for one write: a TLS record's worth, which is what
// the socket takes per call anyway; less of it waits when the peer stops reading.
constexpr std::size_t kWriteBatchBytes = 16 * 1024;

// A request stream, owned by the session's map while nghttp2 has it open (nghttp2 keeps a
// pointer to it as the stream's user data) and by its handler while that runs.
struct Stream : std::enable_shared_from_this<Stream> {
    std::int32_t id = 0;
    HttpRequest request;
    std::optional<std::string> authority;  // :authority, checked once the head is complete
    std::size_t header_bytes = 0;
    std::size_t header_fields = 0;
    std::size_t held_bytes = 0;  // counted in the connection's held bytes until dispatched
    bool head_complete = false;
    bool reads_body = false;
    // When the stream must next make progress: its head complete, its body's next bytes, or
    // the next bytes of an answer that waits to be sent.
    Clock::time_point deadline = Clock::time_point::max();
    Clock::time_point body_complete_by = Clock::time_point::max();
    bool dispatched = false;  // complete, for the router; its handler starts after the read
    bool refused = false;     // reset before it reached the router
    bool handler_running = false;
    bool closed = false;
    // The answer's body: the whole of it, or for a stream the chunks produced but not yet sent.
    // Dropped when the stream closes.
    PendingBytes pending;
    bool streaming = false;
    bool producer_done = false;
    asio::cancellation_signal cancel;
};

class Http2Session final : public TransportSession,
                           public std::enable_shared_from_this<Http2Session> {
  public:
    Http2Session(TlsStream stream, RequestHandler handler, asio::ip::address peer,
                 std::string initial_bytes, ConnectionTimeouts timeouts,
                 std::function<void()> on_trusted)
        : stream_(std::move(stream)),
          handler_(std::move(handler)),
          peer_(peer),
          initial_bytes_(std::move(initial_bytes)),
          timeouts_(timeouts),
          on_trusted_(std::move(on_trusted)),
          send_deadline_(stream_.get_executor(), [this] { finish(); }),
          write_wakeup_(stream_.get_executor(), asio::steady_timer::time_point::max()),
          write_done_(stream_.get_executor(), asio::steady_timer::time_point::max()),
          idle_(stream_.get_executor(), asio::steady_timer::time_point::max()),
          watchdog_(stream_.get_executor(), asio::steady_timer::time_point::max()),
          idle_since_(Clock::now()) {}

    ~Http2Session() override {
        if (session_ != nullptr) nghttp2_session_del(session_);
    }

    asio::awaitable<void> run() override {
        auto self = shared_from_this();
        if (!start_session()) co_return;
        asio::co_spawn(stream_.get_executor(), write_loop(self), asio::detached);
        asio::co_spawn(stream_.get_executor(), watch_deadlines(self), asio::detached);
        if (!initial_bytes_.empty()) {
            receive(reinterpret_cast<const std::uint8_t*>(initial_bytes_.data()),
                    initial_bytes_.size());
            initial_bytes_.clear();
            initial_bytes_.shrink_to_fit();
        }
        std::array<std::uint8_t, 16 * 1024> chunk{};
        while (!finished_) {
            // While the peer does not take what is written, what it sends waits: nghttp2's
            // outbound queue grows by no more than the frames of one read.
            while (writing_ && !finished_) {
                write_done_.expires_at(asio::steady_timer::time_point::max());
                co_await write_done_.async_wait(asio::as_tuple(asio::use_awaitable));
            }
            if (finished_) break;
            auto made = stream_.try_read(asio::buffer(chunk));
            if (made.wait) {
                turns_.waited();
                auto [ec] = co_await stream_.socket().async_wait(
                    *made.wait, asio::as_tuple(asio::use_awaitable));
                if (ec || finished_) break;
                continue;
            }
            if (made.error) break;
            if (turns_.must_yield()) {
                co_await give_way(stream_.get_executor());
                if (finished_) break;
            }
            receive(chunk.data(), made.done);
        }
        finish();
        // Wait until the writer and every request of this connection have ended.
        while (tasks_ > 0) {
            idle_.expires_at(asio::steady_timer::time_point::max());
            co_await idle_.async_wait(asio::as_tuple(asio::use_awaitable));
        }
    }

    void stop() override { finish(); }

  private:
    class StreamSink final : public ChunkSink {
      public:
        StreamSink(Http2Session& session, std::shared_ptr<Stream> stream)
            : session_(session), stream_(std::move(stream)) {}
        asio::awaitable<bool> send(ResponseBody chunk) override {
            co_return session_.append_stream_data(*stream_, std::move(chunk));
        }

      private:
        Http2Session& session_;
        std::shared_ptr<Stream> stream_;
    };

    // --- the nghttp2 session ----------------------------------------------------------------

    bool start_session() {
        nghttp2_session_callbacks* callbacks = nullptr;
        if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
        nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
        nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk);
        nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
        nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
        const int created = nghttp2_session_server_new(&session_, callbacks, this);
        nghttp2_session_callbacks_del(callbacks);
        if (created != 0) {
            session_ = nullptr;
            return false;
        }
        const std::array<nghttp2_settings_entry, 2> settings{
            {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
             {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE,
              static_cast<std::uint32_t>(kMaxHeaderListBytes)}}};
        nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size());
        return true;
    }

    void receive(const std::uint8_t* data, std::size_t size) {
        if (finished_) return;
        receiving_ = true;
        const auto consumed = nghttp2_session_mem_recv(session_, data, size);
        // Still receiving: what these handlers answer at once leaves in the flush below.
        start_handlers();
        receiving_ = false;
        if (consumed < 0) {
            // Broken framing: say goodbye if nghttp2 can, then end this connection only.
            if (consumed != NGHTTP2_ERR_BAD_CLIENT_MAGIC) {
                nghttp2_session_terminate_session(session_, NGHTTP2_PROTOCOL_ERROR);
            } else {
                finish();
                return;
            }
        }
        flush();
    }

    static Http2Session& self_of(void* user_data) { return *static_cast<Http2Session*>(user_data); }

    // The stream with this id while it is open; null for one refused as its headers began.
    static Stream* stream_of(nghttp2_session* session, std::int32_t id) {
        return static_cast<Stream*>(nghttp2_session_get_stream_user_data(session, id));
    }

    static int on_begin_headers(nghttp2_session* session, const nghttp2_frame* frame,
                                void* user_data) {
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) {
            return 0;
        }
        auto& self = self_of(user_data);
        if (self.streams_.size() + self.orphaned_handlers_ >= kMaxConcurrentStreams) {
            nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id,
                                      NGHTTP2_REFUSED_STREAM);
            return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        }
        auto stream = std::make_shared<Stream>();
        stream->id = frame->hd.stream_id;
        stream->request.version = HttpVersion::Http2;
        stream->request.peer = self.peer_;
        self.expect_progress(*stream, self.timeouts_.request_head);
        nghttp2_session_set_stream_user_data(session, stream->id, stream.get());
        self.streams_[stream->id] = std::move(stream);
        return 0;
    }

    static int on_header(nghttp2_session* session, const nghttp2_frame* frame,
                         const std::uint8_t* name, std::size_t name_length,
                         const std::uint8_t* value, std::size_t value_length, std::uint8_t,
                         void* user_data) {
        auto& self = self_of(user_data);
        auto* stream = stream_of(session, frame->hd.stream_id);
        if (!stream || stream->dispatched || stream->refused) return 0;
        const std::string_view key(reinterpret_cast<const char*>(name), name_length);
        const std::size_t cost =
            header_field_cost(key, {reinterpret_cast<const char*>(value), value_length});
        stream->header_bytes += cost;
        ++stream->header_fields;
        if (stream->header_bytes > kMaxHeaderListBytes ||
            stream->header_fields > kMaxHeaderFields) {
            self.refuse(*stream, NGHTTP2_INTERNAL_ERROR);
            return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        }
        if (!self.hold(*stream, cost)) {
            self.refuse(*stream, NGHTTP2_REFUSED_STREAM);
            return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        }
        std::string text(reinterpret_cast<const char*>(value), value_length);
        if (key == ":method") {
            stream->request.method = std::move(text);
        } else if (key == ":path") {
            stream->request.target = std::move(text);
        } else if (key == ":authority") {
            stream->authority = std::move(text);
        } else if (!key.starts_with(':')) {
            stream->request.headers.push_back({std::string(key), std::move(text)});
        }
        return 0;
    }

    // Only a route that reads its body keeps it, and a body above the limit is not kept
    // either: those bytes are dropped as they arrive, and the request is answered once the
    // client has finished sending (HTTP/2 clients such as curl drop an answer that comes while
    // their upload still runs).
    static int on_data_chunk(nghttp2_session* session, std::uint8_t, std::int32_t stream_id,
                             const std::uint8_t* data, std::size_t length, void* user_data) {
        auto& self = self_of(user_data);
        auto* stream = stream_of(session, stream_id);
        if (!stream || stream->dispatched || stream->refused) return 0;
        self.expect_progress(*stream, self.timeouts_.body_progress);
        auto& body = stream->request.body;
        if (!stream->reads_body || body.state == RequestBody::State::TooLarge) return 0;
        if (body.bytes.size() + length > kMaxRequestBodyBytes) {
            self.mark_too_large(*stream);
            return 0;
        }
        const std::size_t capacity = body.bytes.capacity();
        body.bytes.append(reinterpret_cast<const char*>(data), length);
        if (!self.hold(*stream, body.bytes.capacity() - capacity)) {
            self.refuse(*stream, NGHTTP2_REFUSED_STREAM);
        }
        return 0;
    }

    // Resets a stream whose request goes no further and drops what it held.
    void refuse(Stream& stream, std::uint32_t error_code) {
        stream.refused = true;
        stream.deadline = Clock::time_point::max();
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream.id, error_code);
        release(stream);
        stream.request = HttpRequest{};
    }

    void mark_too_large(Stream& stream) {
        auto& body = stream.request.body;
        body.state = RequestBody::State::TooLarge;
        const std::size_t capacity = body.bytes.capacity();
        body.bytes.clear();
        body.bytes.shrink_to_fit();
        unhold(stream, capacity - body.bytes.capacity());
    }

    // Counts bytes a stream holds against the connection's limit; false (and nothing counted)
    // when they do not fit.
    bool hold(Stream& stream, std::size_t bytes) {
        if (held_bytes_ + bytes > kMaxHeldRequestBytes) return false;
        held_bytes_ += bytes;
        stream.held_bytes += bytes;
        return true;
    }

    void unhold(Stream& stream, std::size_t bytes) {
        bytes = std::min(bytes, stream.held_bytes);
        stream.held_bytes -= bytes;
        held_bytes_ -= bytes;
    }

    void release(Stream& stream) { unhold(stream, stream.held_bytes); }

    static int on_frame_recv(nghttp2_session* session, const nghttp2_frame* frame,
                             void* user_data) {
        auto& self = self_of(user_data);
        if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
        auto* stream = stream_of(session, frame->hd.stream_id);
        if (!stream || stream->dispatched || stream->refused) return 0;
        if (frame->hd.type == NGHTTP2_HEADERS && !stream->head_complete) {
            if (!names_one_authority(*stream)) {
                self.refuse(*stream, NGHTTP2_PROTOCOL_ERROR);
                return 0;
            }
            stream->head_complete = true;
            stream->body_complete_by = Clock::now() + self.timeouts_.request_body;
            stream->reads_body =
                self.handler_.reads_body(stream->request.method, stream->request.target);
            if (announces_too_large_body(*stream)) self.mark_too_large(*stream);
        }
        if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
            self.dispatch(*stream);
        } else {
            self.expect_progress(*stream, self.timeouts_.body_progress);
        }
        return 0;
    }

    // The request's :authority and host fields, which nghttp2 has checked for characters, name
    // one valid host: a host field that differs from :authority makes the request malformed,
    // as do user information and an empty host.
    static bool names_one_authority(const Stream& stream) {
        if (stream.authority && !valid_host(*stream.authority)) return false;
        for (const auto& header : stream.request.headers) {
            if (header.name != "host") continue;
            if (!valid_host(header.value)) return false;
            if (stream.authority && !boost::beast::iequals(header.value, *stream.authority)) {
                return false;
            }
        }
        return true;
    }

    static bool announces_too_large_body(const Stream& stream) {
        const auto length = find_header(stream.request.headers, "content-length");
        if (!length) return false;
        std::uint64_t value = 0;
        const auto [end, ec] =
            std::from_chars(length->data(), length->data() + length->size(), value);
        return ec == std::errc::result_out_of_range ||
               (ec == std::errc() && value > kMaxRequestBodyBytes);
    }

    static int on_stream_close(nghttp2_session* session, std::int32_t stream_id, std::uint32_t,
                               void* user_data) {
        auto& self = self_of(user_data);
        auto taken = self.streams_.extract(stream_id);
        if (taken.empty()) return 0;
        const auto stream = std::move(taken.mapped());
        nghttp2_session_set_stream_user_data(session, stream_id, nullptr);
        if (self.streams_.empty()) {
            // From now the idle time-out runs. A watchdog that would wake after it is brought
            // forward; one that wakes before it finds nothing to do and waits again, so a
            // client that asks again soon costs no wake-up.
            self.idle_since_ = Clock::now();
            if (self.watchdog_.expiry() > self.idle_since_ + self.timeouts_.idle) {
                self.watchdog_.cancel();
            }
        }
        self.release(*stream);
        close_stream(*stream);
        if (stream->handler_running) ++self.orphaned_handlers_;
        return 0;
    }

    // --- requests ---------------------------------------------------------------------------

    // The request is complete. Its handler starts once nghttp2 has taken the whole read, so
    // that a reset later in the same read spares it the work; until then the request counts
    // among the bytes the connection holds.
    void dispatch(Stream& stream) {
        if (stream.dispatched) return;
        stream.dispatched = true;
        stream.deadline = Clock::time_point::max();
        stream.body_complete_by = Clock::time_point::max();
        complete_.push_back(stream.shared_from_this());
    }

    void start_handlers() {
        // By index: a handler that ends the connection at once empties the list.
        for (std::size_t i = 0; i < complete_.size(); ++i) {
            const auto stream = std::move(complete_[i]);
            if (!stream->closed && !finished_) start_handler(stream);
        }
        complete_.clear();
    }

    void start_handler(const std::shared_ptr<Stream>& stream) {
        release(*stream);
        stream->handler_running = true;
        ++tasks_;
        // The stream owns the cancellation signal, which Asio still uses after the coroutine
        // body has ended: the completion handler keeps the stream alive until then.
        auto keep_stream = [stream](std::exception_ptr) {};
        asio::co_spawn(stream_.get_executor(), answer(shared_from_this(), stream),
                       asio::bind_cancellation_slot(stream->cancel.slot(), std::move(keep_stream)));
    }

    static asio::awaitable<void> answer(std::shared_ptr<Http2Session> self,
                                        std::shared_ptr<Stream> stream) {
        try {
            HttpReply reply = co_await self->handler_.respond(std::move(stream->request));
            if (reply_trusted(reply) && !self->finished_) self->on_trusted_();
            if (!stream->closed && !self->finished_) {
                if (auto* response = std::get_if<HttpResponse>(&reply)) {
                    self->submit(*stream, std::move(*response));
                } else {
                    auto& streaming = std::get<StreamingResponse>(reply);
                    self->submit_streaming(*stream, streaming);
                    if (streaming.produce) {
                        StreamSink sink(*self, stream);
                        co_await streaming.produce(sink);
                        self->end_stream_data(*stream);
                    }
                }
            }
        } catch (const std::exception&) {
            // Cancelled: the stream or the connection closed.
        }
        stream->handler_running = false;
        if (stream->closed && !self->finished_) --self->orphaned_handlers_;
        self->task_ended();
    }

    // The status, the handler's headers and content-length: a handful, kept inline.
    using HeaderBlock = boost::container::small_vector<nghttp2_nv, 8>;

    static HeaderBlock header_block(const std::string& status, const HttpHeaders& headers,
                                    const std::string* content_length) {
        auto entry = [](std::string_view name, const std::string& value) {
            return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                              reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())),
                              name.size(), value.size(), NGHTTP2_NV_FLAG_NONE};
        };
        HeaderBlock block;
        block.push_back(entry(":status", status));
        for (const auto& header : headers) block.push_back(entry(header.name, header.value));
        if (content_length != nullptr) block.push_back(entry("content-length", *content_length));
        return block;
    }

    void submit(Stream& stream, HttpResponse response) {
        const std::string status = std::to_string(response.status);
        const std::string length = std::to_string(response.body.size());
        const auto block = header_block(status, response.headers, &length);
        if (!response.send_body || response.body.empty()) {
            nghttp2_submit_response(session_, stream.id, block.data(), block.size(), nullptr);
        } else {
            stream.pending.append(std::move(response.body));
            nghttp2_data_provider provider{};
            provider.read_callback = read_body;
            nghttp2_submit_response(session_, stream.id, block.data(), block.size(), &provider);
            expect_progress(stream, timeouts_.send);
        }
        flush();
    }

    void submit_streaming(Stream& stream, const StreamingResponse& response) {
        const std::string status = std::to_string(response.status);
        const auto block = header_block(status, response.headers, nullptr);
        if (!response.produce) {
            nghttp2_submit_response(session_, stream.id, block.data(), block.size(), nullptr);
            flush();
            return;
        }
        stream.streaming = true;
        nghttp2_data_provider provider{};
        provider.read_callback = read_body;
        nghttp2_submit_response(session_, stream.id, block.data(), block.size(), &provider);
        flush();
    }

    bool append_stream_data(Stream& stream, ResponseBody chunk) {
        if (stream.closed || finished_) return false;
        if (stream.pending.size() + chunk.size() > kMaxPendingStreamBytes) {
            nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_CANCEL);
            flush();
            return false;
        }
        if (stream.pending.size() == 0) expect_progress(stream, timeouts_.send);
        stream.pending.append(std::move(chunk));
        nghttp2_session_resume_data(session_, stream.id);
        flush();
        return true;
    }

    void end_stream_data(Stream& stream) {
        stream.producer_done = true;
        if (stream.closed || finished_) return;
        nghttp2_session_resume_data(session_, stream.id);
        flush();
    }

    // An answer's bytes leave as flow control lets them; while some wait, each read must come
    // within the send time-out (a client that never opens its window is reset, as nginx does).
    static ssize_t read_body(nghttp2_session* session, std::int32_t stream_id, std::uint8_t* buffer,
                             std::size_t length, std::uint32_t* flags, nghttp2_data_source*,
                             void* user_data) {
        auto& self = self_of(user_data);
        auto* stream = stream_of(session, stream_id);
        if (!stream) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        if (stream->pending.size() == 0 && stream->streaming && !stream->producer_done) {
            stream->deadline = Clock::time_point::max();
            return NGHTTP2_ERR_DEFERRED;
        }
        const std::size_t n = stream->pending.take(buffer, length);
        self.expect_progress(*stream, self.timeouts_.send);
        if (stream->pending.size() == 0) {
            if (!stream->streaming || stream->producer_done) *flags |= NGHTTP2_DATA_FLAG_EOF;
            if (stream->streaming && !stream->producer_done) {
                stream->deadline = Clock::time_point::max();
            }
        }
        return static_cast<ssize_t>(n);
    }

    // --- writing and ending -----------------------------------------------------------------

    void wake_writer() { write_wakeup_.cancel(); }

    // Sends what flush could not: bytes the socket did not take at once, and whatever nghttp2
    // has to say while they wait; ends the connection once nothing is left to say.
    static asio::awaitable<void> write_loop(std::shared_ptr<Http2Session> self) {
        ++self->tasks_;
        Http2Session& session = *self;
        for (;;) {
            if (session.finished_) break;
            if (session.out_.empty()) session.gather();
            if (!session.out_.empty()) {
                const bool sent = co_await session.send_all(session.out_);
                session.out_.clear();
                if (!sent) break;
                continue;
            }
            if (session.said_all()) break;
            session.write_wakeup_.expires_at(asio::steady_timer::time_point::max());
            co_await session.write_wakeup_.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        session.finish();
        session.task_ended();
    }

    // What nghttp2 has to send, up to a batch, into out_.
    void gather() {
        while (out_.size() < kWriteBatchBytes) {
            const std::uint8_t* data = nullptr;
            const auto n = nghttp2_session_mem_send(session_, &data);
            if (n <= 0) break;
            out_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
        }
    }

    // A GOAWAY went out and no stream is left.
    bool said_all() const {
        return nghttp2_session_want_read(session_) == 0 &&
               nghttp2_session_want_write(session_) == 0;
    }

    // Sends what nghttp2 has to send in this call when the socket takes it, so that an answer
    // needs no turn of the write loop; the loop takes over what must wait. Inside nghttp2's
    // receiving, receive flushes once it is done.
    void flush() {
        if (finished_ || receiving_) return;
        // Bytes of a write that waits must be retried as they are: the loop owns them.
        while (out_.empty() && !writing_) {
            gather();
            if (out_.empty()) {
                if (said_all()) break;
                return;
            }
            const auto made = stream_.try_write(asio::buffer(out_));
            if (made.error) {
                finish();
                return;
            }
            if (made.wait) break;
            out_.clear();
        }
        wake_writer();
    }

    // While a write waits for the socket, the reader waits too.
    asio::awaitable<bool> send_all(std::string_view bytes) {
        return net::send_all(stream_, bytes, send_deadline_, timeouts_.send, [this](bool waiting) {
            writing_ = waiting;
            if (!waiting) write_done_.cancel();
        });
    }

    void finish() {
        if (finished_) return;
        finished_ = true;
        stream_.close();
        wake_writer();
        write_done_.cancel();
        auto open = std::move(streams_);
        streams_.clear();
        for (auto& [id, stream] : open) {
            nghttp2_session_set_stream_user_data(session_, id, nullptr);
            close_stream(*stream);
        }
        complete_.clear();
        watchdog_.cancel();
    }

    // The stream is gone: its handler is cancelled and its unsent answer dropped.
    static void close_stream(Stream& stream) {
        stream.closed = true;
        stream.pending.clear();
        cancel_handler(stream);
    }

    // A reset or closed stream's handler is cancelled wherever it waits (a lock, a timer, an
    // event stream's next check); the daemon's async locks let a cancelled waiter leave the
    // queue safely.
    static void cancel_handler(Stream& stream) {
        if (stream.handler_running) stream.cancel.emit(asio::cancellation_type::terminal);
    }

    // --- deadlines --------------------------------------------------------------------------

    // The stream must make progress within limit from now, and its body come whole by the
    // body's deadline.
    void expect_progress(Stream& stream, std::chrono::milliseconds limit) {
        stream.deadline = std::min(Clock::now() + limit, stream.body_complete_by);
        if (stream.deadline < watchdog_.expiry()) watchdog_.cancel();
    }

    Clock::time_point next_deadline() const {
        if (goaway_sent_) return goodbye_deadline_;
        if (streams_.empty()) return idle_since_ + timeouts_.idle;
        auto next = Clock::time_point::max();
        for (const auto& [id, stream] : streams_) next = std::min(next, stream->deadline);
        return next;
    }

    // Resets the streams that stalled, closes the connection when a head stalled half-way
    // (nothing else can arrive on it meanwhile) and says goodbye to an idle one.
    void enforce_deadlines() {
        const auto now = Clock::now();
        if (goaway_sent_) {
            if (now >= goodbye_deadline_) finish();
            return;
        }
        if (streams_.empty()) {
            if (now < idle_since_ + timeouts_.idle) return;
            nghttp2_session_terminate_session(session_, NGHTTP2_NO_ERROR);
            goaway_sent_ = true;
            // A client that does not read its GOAWAY is cut off.
            goodbye_deadline_ = now + timeouts_.request_head;
            flush();
            return;
        }
        for (const auto& [id, stream] : streams_) {
            if (stream->deadline > now) continue;
            if (!stream->head_complete) {
                finish();
                return;
            }
            refuse(*stream, NGHTTP2_CANCEL);
        }
        flush();
    }

    static asio::awaitable<void> watch_deadlines(std::shared_ptr<Http2Session> self) {
        ++self->tasks_;
        while (!self->finished_) {
            self->watchdog_.expires_at(self->next_deadline());
            co_await self->watchdog_.async_wait(asio::as_tuple(asio::use_awaitable));
            if (self->finished_) break;
            self->enforce_deadlines();
        }
        self->task_ended();
    }

    void task_ended() {
        --tasks_;
        if (tasks_ == 0) idle_.cancel();
    }

    TlsStream stream_;
    RequestHandler handler_;
    asio::ip::address peer_;
    std::string initial_bytes_;
    ConnectionTimeouts timeouts_;
    std::function<void()> on_trusted_;
    ConnectionDeadline send_deadline_;
    nghttp2_session* session_ = nullptr;
    // The open streams' owner, for their count, their deadlines and the connection's end; the
    // callbacks find a stream through nghttp2's user data.
    std::map<std::int32_t, std::shared_ptr<Stream>> streams_;
    std::vector<std::shared_ptr<Stream>> complete_;  // requests of this read, for start_handlers
    std::size_t held_bytes_ = 0;
    std::size_t orphaned_handlers_ = 0;  // handlers of closed streams that have not ended yet
    asio::steady_timer write_wakeup_;
    asio::steady_timer write_done_;  // wakes the reader once a write has gone out
    bool writing_ = false;           // while the write loop waits for a write
    bool receiving_ = false;         // while nghttp2 takes what was read
    std::string out_;                // bytes of a write the socket has not taken yet
    FairTurns turns_;                // of the reader
    asio::steady_timer idle_;
    asio::steady_timer watchdog_;
    Clock::time_point idle_since_;  // when the last open stream closed
    Clock::time_point goodbye_deadline_;
    bool goaway_sent_ = false;
    int tasks_ = 0;
    bool finished_ = false;
};

}  // namespace

std::shared_ptr<TransportSession> make_http2_session(TlsStream stream, RequestHandler handler,
                                                     asio::ip::address peer,
                                                     std::string initial_bytes,
                                                     ConnectionTimeouts timeouts,
                                                     std::function<void()> on_trusted) {
    return std::make_shared<Http2Session>(std::move(stream), std::move(handler), peer,
                                          std::move(initial_bytes), timeouts,
                                          std::move(on_trusted));
}

}  // namespace zemvari::net
