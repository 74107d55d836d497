// HTTP/2 over TLS with nghttp2: the library parses and frames, this file moves its bytes and
// hands each complete request stream to the router.

#include "transport_session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <nghttp2/nghttp2.h>

#include <array>
#include <charconv>
#include <map>

namespace zemvari::syncd {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr std::uint32_t kMaxConcurrentStreams = 100;
// Counts names and values of one stream together, pseudo-headers and trailers included.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// A streaming answer whose client does not read is dropped once this much waits unsent.
constexpr std::size_t kMaxPendingStreamBytes = 4 * 1024 * 1024;
// Checked before each piece is added, so a batch can end up larger by one piece.
constexpr std::size_t kWriteBatchBytes = 64 * 1024;

// One request and its answer. The session's map, the answering coroutine and its completion
// handler share ownership, so a stream can outlive its place in the map; the closed flag then
// tells the coroutine that nobody is listening.
struct Stream {
    std::int32_t id = 0;
    HttpRequest request;
    std::size_t header_bytes = 0;
    // Set when the request goes to the handler, which takes the request by move; header and data
    // callbacks leave it alone from then on.
    bool dispatched = false;
    bool closed = false;
    // The answer's body: the whole of it, or for a stream the bytes produced but not yet sent.
    std::string body;
    // Offset into the body: the bytes from here to its end still wait to be sent.
    std::size_t sent = 0;
    // Set only for an answer with a producer. It decides whether an empty buffer means waiting or
    // the end, and whether closing the stream cancels its coroutine.
    bool streaming = false;
    bool producer_done = false;
    asio::cancellation_signal cancel;
};

// One HTTP/2 connection. The reader feeds bytes to nghttp2, whose callbacks collect requests; a
// complete one gets its own answering coroutine, and the writer sends whatever nghttp2 has queued.
// The state is shared without a lock, so the stream's executor must run one handler at a time, and
// stop() must be called there too.
class Http2Session final : public TransportSession,
                           public std::enable_shared_from_this<Http2Session> {
  public:
    Http2Session(TlsStream stream, RequestHandler handler, asio::ip::address peer,
                 std::string initial_bytes)
        : stream_(std::move(stream)),
          handler_(std::move(handler)),
          peer_(peer),
          initial_bytes_(std::move(initial_bytes)),
          write_wakeup_(stream_.get_executor(), asio::steady_timer::time_point::max()),
          idle_(stream_.get_executor(), asio::steady_timer::time_point::max()) {}

    ~Http2Session() override {
        if (session_ != nullptr) nghttp2_session_del(session_);
    }

    asio::awaitable<void> run() override {
        // Keeps the session alive for the whole run, whatever the caller does with its pointer.
        auto self = shared_from_this();
        if (!start_session()) co_return;
        asio::co_spawn(stream_.get_executor(), write_loop(self), asio::detached);
        // These bytes come before anything still to be read from the stream, so they must be
        // parsed first: HTTP/2 framing depends on the order.
        if (!initial_bytes_.empty()) {
            receive(reinterpret_cast<const std::uint8_t*>(initial_bytes_.data()),
                    initial_bytes_.size());
            initial_bytes_.clear();
            initial_bytes_.shrink_to_fit();
        }
        std::array<std::uint8_t, 16 * 1024> chunk{};
        while (!finished_) {
            auto [ec, n] = co_await stream_.async_read_some(asio::buffer(chunk),
                                                            asio::as_tuple(asio::use_awaitable));
            // The writer or stop() may have ended the session while this read was waiting.
            if (ec || finished_) break;
            receive(chunk.data(), n);
        }
        finish();
        // Wait until the writer and every request of this connection have ended.
        while (tasks_ > 0) {
            // This timer does not run out; task_ended cancels it when the last task is done, and
            // the loop then checks the count again.
            idle_.expires_at(asio::steady_timer::time_point::max());
            co_await idle_.async_wait(asio::as_tuple(asio::use_awaitable));
        }
    }

    void stop() override { finish(); }

  private:
    // Holds the session by plain reference. It lives in the frame of answer(), whose own pointer
    // keeps the session alive.
    class StreamSink final : public ChunkSink {
      public:
        StreamSink(Http2Session& session, std::shared_ptr<Stream> stream)
            : session_(session), stream_(std::move(stream)) {}
        asio::awaitable<bool> send(std::string chunk) override {
            // Does not wait for the client: the chunk is buffered, or false tells the producer
            // that the stream is closed or too far behind.
            co_return session_.append_stream_data(*stream_, chunk);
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
        // nghttp2 has copied the callbacks into the session, so the table can go whether or not
        // creation worked.
        nghttp2_session_callbacks_del(callbacks);
        if (created != 0) {
            session_ = nullptr;
            return false;
        }
        const std::array<nghttp2_settings_entry, 1> settings{
            {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams}}};
        // Only queues the SETTINGS frame, which HTTP/2 requires as the server's first; the writer
        // sends it.
        nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size());
        return true;
    }

    void receive(const std::uint8_t* data, std::size_t size) {
        if (finished_) return;
        // The callbacks below run inside this call, so a request can be dispatched before it
        // returns.
        const auto consumed = nghttp2_session_mem_recv(session_, data, size);
        if (consumed < 0) {
            // Broken framing: say goodbye if nghttp2 can, then end this connection only.
            if (consumed != NGHTTP2_ERR_BAD_CLIENT_MAGIC) {
                nghttp2_session_terminate_session(session_, NGHTTP2_PROTOCOL_ERROR);
            } else {
                finish();
                return;
            }
        }
        // Parsing can queue frames of its own, such as acknowledgements of SETTINGS and PING,
        // which would otherwise lie until the next answer.
        wake_writer();
    }

    // The pointer is the one given to nghttp2_session_server_new.
    static Http2Session& self_of(void* user_data) { return *static_cast<Http2Session*>(user_data); }

    std::shared_ptr<Stream> find_stream(std::int32_t id) {
        const auto found = streams_.find(id);
        return found == streams_.end() ? nullptr : found->second;
    }

    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        // Only the HEADERS frame that opens a request makes a stream. Trailers arrive as HEADERS
        // too and must not replace the request collected so far.
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) {
            return 0;
        }
        auto& self = self_of(user_data);
        auto stream = std::make_shared<Stream>();
        stream->id = frame->hd.stream_id;
        stream->request.version = HttpVersion::Http2;
        stream->request.peer = self.peer_;
        self.streams_[stream->id] = std::move(stream);
        return 0;
    }

    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                         std::size_t name_length, const std::uint8_t* value,
                         std::size_t value_length, std::uint8_t, void* user_data) {
        auto stream = self_of(user_data).find_stream(frame->hd.stream_id);
        if (!stream || stream->dispatched) return 0;
        stream->header_bytes += name_length + value_length;
        // This code makes nghttp2 reset the one stream; the connection and its other requests go
        // on.
        if (stream->header_bytes > kMaxHeaderBytes) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        const std::string_view key(reinterpret_cast<const char*>(name), name_length);
        std::string text(reinterpret_cast<const char*>(value), value_length);
        if (key == ":method") {
            stream->request.method = std::move(text);
        } else if (key == ":path") {
            stream->request.target = std::move(text);
        } else if (!key.starts_with(':')) {
            // Pseudo-headers other than the two above, such as :authority, match no branch and are
            // dropped.
            stream->request.headers.push_back({std::string(key), std::move(text)});
        }
        return 0;
    }

    // A body above the limit is not buffered: its bytes are dropped as they arrive, and the
    // request is answered once the client has finished sending (HTTP/2 clients such as curl
    // drop an answer that comes while their upload still runs).
    static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id,
                             const std::uint8_t* data, std::size_t length, void* user_data) {
        auto stream = self_of(user_data).find_stream(stream_id);
        if (!stream || stream->dispatched) return 0;
        auto& body = stream->request.body;
        if (body.state == RequestBody::State::TooLarge) return 0;
        // A body of exactly the limit is still accepted.
        if (body.bytes.size() + length > kMaxRequestBodyBytes) {
            mark_too_large(body);
            return 0;
        }
        body.bytes.append(reinterpret_cast<const char*>(data), length);
        return 0;
    }

    static void mark_too_large(RequestBody& body) {
        body.state = RequestBody::State::TooLarge;
        body.bytes.clear();
        // clear() alone would keep the capacity, and with it the memory, until the stream ends.
        body.bytes.shrink_to_fit();
    }

    // Runs once a frame is complete, so all headers of a HEADERS frame are in place. A request
    // without a body is dispatched from there, others from the last DATA frame or from trailers.
    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        auto& self = self_of(user_data);
        if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
        auto stream = self.find_stream(frame->hd.stream_id);
        if (!stream) return 0;
        // A length announced above the limit marks the body before its first byte comes, so none
        // of it is buffered.
        if (frame->hd.type == NGHTTP2_HEADERS && announces_too_large_body(*stream)) {
            mark_too_large(stream->request.body);
        }
        if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) self.dispatch(stream);
        return 0;
    }

    static bool announces_too_large_body(const Stream& stream) {
        const auto length = find_header(stream.request.headers, "content-length");
        if (!length) return false;
        std::uint64_t value = 0;
        const auto [end, ec] =
            std::from_chars(length->data(), length->data() + length->size(), value);
        // A number too big for 64 bits, such as 99999999999999999999, is surely above the limit.
        // Text that is no number announces nothing; the bytes are then counted as they arrive.
        return ec == std::errc::result_out_of_range ||
               (ec == std::errc() && value > kMaxRequestBodyBytes);
    }

    static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t,
                               void* user_data) {
        auto& self = self_of(user_data);
        auto stream = self.find_stream(stream_id);
        if (!stream) return 0;
        self.streams_.erase(stream_id);
        // Set before the cancel, so a producer resumed by it finds its sends refused.
        stream->closed = true;
        cancel_producer(*stream);
        return 0;
    }

    // --- requests ---------------------------------------------------------------------------

    void dispatch(const std::shared_ptr<Stream>& stream) {
        if (stream->dispatched) return;
        stream->dispatched = true;
        // Counted before the coroutine starts, so run() cannot see zero while an answer is still
        // to come; task_ended at the end of answer() takes it back.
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
            HttpReply reply = co_await self->handler_(std::move(stream->request));
            // The handler may have waited a long time. If the stream or the session closed
            // meanwhile, the reply is dropped and nothing is submitted.
            if (!stream->closed && !self->finished_) {
                if (auto* response = std::get_if<HttpResponse>(&reply)) {
                    self->submit(*stream, std::move(*response));
                } else {
                    auto& streaming = std::get<StreamingResponse>(reply);
                    self->submit_streaming(*stream, streaming);
                    if (streaming.produce) {
                        StreamSink sink(*self, stream);
                        co_await streaming.produce(sink);
                        // Reached only when the producer returns normally; an exception goes past
                        // it to the catch.
                        self->end_stream_data(*stream);
                    }
                }
            }
        } catch (const std::exception&) {
            // Cancelled: the stream or the connection closed.
        }
        self->task_ended();
    }

    // The entries point into the strings passed in and copy nothing. Status, headers and length
    // must stay alive until nghttp2_submit_response, which makes its own copies.
    static std::vector<nghttp2_nv> header_block(const std::string& status,
                                                const HttpHeaders& headers,
                                                const std::string* content_length) {
        auto entry = [](std::string_view name, const std::string& value) {
            return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                              reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())),
                              name.size(), value.size(), NGHTTP2_NV_FLAG_NONE};
        };
        std::vector<nghttp2_nv> block;
        block.push_back(entry(":status", status));
        for (const auto& header : headers) block.push_back(entry(header.name, header.value));
        if (content_length != nullptr) block.push_back(entry("content-length", *content_length));
        return block;
    }

    void submit(Stream& stream, HttpResponse response) {
        const std::string status = std::to_string(response.status);
        const std::string length = std::to_string(response.body.size());
        const auto block = header_block(status, response.headers, &length);
        // Without a data provider the HEADERS frame also ends the stream. The content-length still
        // gives the size of the body that was held back.
        if (!response.send_body || response.body.empty()) {
            nghttp2_submit_response(session_, stream.id, block.data(), block.size(), nullptr);
        } else {
            // The writer calls read_body after this function has returned, so the bytes must live
            // in the stream.
            stream.body = std::move(response.body);
            nghttp2_data_provider provider{};
            provider.read_callback = read_body;
            nghttp2_submit_response(session_, stream.id, block.data(), block.size(), &provider);
        }
        wake_writer();
    }

    // No content-length is sent, as the size of a streamed answer is not known yet. Without a
    // producer, the headers are the whole answer.
    void submit_streaming(Stream& stream, const StreamingResponse& response) {
        const std::string status = std::to_string(response.status);
        const auto block = header_block(status, response.headers, nullptr);
        if (!response.produce) {
            nghttp2_submit_response(session_, stream.id, block.data(), block.size(), nullptr);
            wake_writer();
            return;
        }
        stream.streaming = true;
        nghttp2_data_provider provider{};
        provider.read_callback = read_body;
        nghttp2_submit_response(session_, stream.id, block.data(), block.size(), &provider);
        wake_writer();
    }

    bool append_stream_data(Stream& stream, std::string_view chunk) {
        if (stream.closed || finished_) return false;
        // Only unsent bytes count. With 3 MiB waiting, a chunk of 1 MiB just fits; one byte more
        // resets this stream and leaves the connection alone.
        if (stream.body.size() - stream.sent + chunk.size() > kMaxPendingStreamBytes) {
            nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_CANCEL);
            wake_writer();
            return false;
        }
        if (stream.sent == stream.body.size()) {
            stream.body.clear();
            stream.sent = 0;
        }
        stream.body.append(chunk);
        // After read_body has answered "deferred", nghttp2 does not ask for this stream again
        // until it is resumed.
        nghttp2_session_resume_data(session_, stream.id);
        wake_writer();
        return true;
    }

    void end_stream_data(Stream& stream) {
        stream.producer_done = true;
        if (stream.closed || finished_) return;
        // Resuming makes nghttp2 call read_body once more, which can then set the end flag even if
        // no bytes are left.
        nghttp2_session_resume_data(session_, stream.id);
        wake_writer();
    }

    // Called by nghttp2 while the writer collects output. If 16384 bytes are asked for at a time,
    // a body of 20000 goes out as 16384 and then 3616, the second with the end flag.
    static ssize_t read_body(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buffer,
                             std::size_t length, std::uint32_t* flags, nghttp2_data_source*,
                             void* user_data) {
        auto stream = self_of(user_data).find_stream(stream_id);
        if (!stream) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        const std::size_t waiting = stream->body.size() - stream->sent;
        // An empty buffer is not the end while the producer still runs, so the stream is put on
        // hold.
        if (waiting == 0 && stream->streaming && !stream->producer_done) {
            return NGHTTP2_ERR_DEFERRED;
        }
        const std::size_t n = std::min(length, waiting);
        std::copy_n(stream->body.data() + stream->sent, n, buffer);
        stream->sent += n;
        if (stream->sent == stream->body.size()) {
            if (!stream->streaming || stream->producer_done) *flags |= NGHTTP2_DATA_FLAG_EOF;
            if (stream->streaming) {
                // What was sent is dropped here, so the buffer of a long stream does not grow with
                // its whole history.
                stream->body.clear();
                stream->sent = 0;
            }
        }
        return static_cast<ssize_t>(n);
    }

    // --- writing and ending -----------------------------------------------------------------

    void wake_writer() { write_wakeup_.cancel(); }

    // The one place that writes to the stream, so two writes cannot overlap. Other methods queue
    // frames in nghttp2 and call wake_writer. A wake during a write finds no waiter but is not
    // lost, since the loop asks nghttp2 again after writing.
    static asio::awaitable<void> write_loop(std::shared_ptr<Http2Session> self) {
        ++self->tasks_;
        std::string out;
        while (!self->finished_) {
            out.clear();
            while (out.size() < kWriteBatchBytes) {
                const std::uint8_t* data = nullptr;
                const auto n = nghttp2_session_mem_send(self->session_, &data);
                if (n <= 0) break;
                // The data pointer is valid only until the next nghttp2_session_mem_send, hence
                // the copy.
                out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
            }
            if (out.empty()) {
                if (nghttp2_session_want_read(self->session_) == 0 &&
                    nghttp2_session_want_write(self->session_) == 0) {
                    break;  // a GOAWAY went out and no stream is left
                }
                // Nothing suspends between the empty result above and this wait, so no frame can
                // be queued unnoticed in between.
                self->write_wakeup_.expires_at(asio::steady_timer::time_point::max());
                co_await self->write_wakeup_.async_wait(asio::as_tuple(asio::use_awaitable));
                continue;
            }
            auto [ec, n] = co_await asio::async_write(self->stream_, asio::buffer(out),
                                                      asio::as_tuple(asio::use_awaitable));
            if (ec) break;
        }
        // Closes the stream on each way out of the loop, which also ends the read that run() may
        // be waiting in.
        self->finish();
        self->task_ended();
    }

    // Called by the reader, the writer and stop(); the flag lets the first call do the work.
    // Closing the stream ends pending reads and writes, and the wake lets an idle writer see the
    // flag.
    void finish() {
        if (finished_) return;
        finished_ = true;
        stream_.close();
        wake_writer();
        // The map is emptied before any producer is cancelled, so code resumed by a cancel cannot
        // disturb the loop.
        auto open = std::move(streams_);
        streams_.clear();
        for (auto& [id, stream] : open) {
            stream->closed = true;
            cancel_producer(*stream);
        }
    }

    // Only a running event stream is cancelled; it waits on its own timer. A request still in
    // its handler runs to its end and its answer is dropped: its waits may be on the daemon's
    // shared locks, where a cancelled waiter with others queued around it would bring down the
    // process (Boost 1.81's any_completion_handler cannot be move-assigned).
    static void cancel_producer(Stream& stream) {
        if (stream.streaming) stream.cancel.emit(asio::cancellation_type::terminal);
    }

    void task_ended() {
        --tasks_;
        if (tasks_ == 0) idle_.cancel();
    }

    TlsStream stream_;
    RequestHandler handler_;
    asio::ip::address peer_;
    std::string initial_bytes_;
    nghttp2_session* session_ = nullptr;
    std::map<std::int32_t, std::shared_ptr<Stream>> streams_;
    // Both timers serve as events: they are set to the farthest time, and cancelling one resumes
    // whoever waits on it.
    asio::steady_timer write_wakeup_;
    asio::steady_timer idle_;
    // The running writer plus the answers not yet ended; run() returns only when it is back to
    // zero.
    int tasks_ = 0;
    bool finished_ = false;
};

}  // namespace

std::shared_ptr<TransportSession> make_http2_session(TlsStream stream, RequestHandler handler,
                                                     asio::ip::address peer,
                                                     std::string initial_bytes) {
    // The session must be owned by a shared_ptr, because run() and dispatch() call
    // shared_from_this.
    return std::make_shared<Http2Session>(std::move(stream), std::move(handler), peer,
                                          std::move(initial_bytes));
}

}  // namespace zemvari::syncd
