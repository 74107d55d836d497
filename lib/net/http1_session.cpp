// HTTP/1.1 over TLS with Boost.Beast: one request at a time, keep-alive, chunked streaming.

#include "connection_deadline.h"
#include "fair_turns.h"
#include "http1_request_head.h"
#include "http1_response_head.h"
#include "send_progress_stream.h"
#include "tls_send.h"
#include "transport_session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>

namespace zemvari::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;
using Clock = ConnectionDeadline::Clock;

namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// How much one read of a body takes at most; a kept body grows by as much as arrived.
constexpr std::size_t kBodyReadBytes = 16 * 1024;
// The first read of a request, while the connection waits for it, and each further read of
// its head.
constexpr std::size_t kFirstReadBytes = 4 * 1024;
// The most plaintext one TLS record carries: an answer's head and the start of its body.
constexpr std::size_t kTlsRecordBytes = 16 * 1024;
// The answer buffer a connection keeps between requests: one record's worth; a bigger one (a
// long head) is given back before the connection waits for its next request.
constexpr std::size_t kKeptAnswerBytes = kTlsRecordBytes;
// Empty lines skipped before a request line, as Apache httpd bounds them: some clients send one
// after a body; a client that sends more is answered as for any broken head.
constexpr int kMaxEmptyLinesBeforeRequest = 10;

bool is_framing_error(const error_code& ec) {
    return ec.category() == make_error_code(http::error::bad_method).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

template <typename Fields>
bool expects_continue(const http::request_header<Fields>& header) {
    const auto expect = header[http::field::expect];
    return beast::iequals(expect, "100-continue");
}

// A head within the field count and the size counted as HTTP/2 counts it.
template <typename Fields>
bool head_within_limits(const http::request_header<Fields>& header) {
    std::size_t fields = 0;
    std::size_t cost = 0;
    for (const auto& field : header) {
        ++fields;
        cost += header_field_cost(field.name_string(), field.value());
    }
    return fields <= kMaxHeaderFields && cost <= kMaxHeaderListBytes;
}

using RequestParser = http::request_parser<http::buffer_body>;

class Http1Session final : public TransportSession,
                           public std::enable_shared_from_this<Http1Session> {
  public:
    Http1Session(TlsStream stream, RequestHandler handler, asio::ip::address peer,
                 std::string initial_bytes, ConnectionTimeouts timeouts,
                 std::function<void()> on_trusted)
        : stream_(std::move(stream)),
          handler_(std::move(handler)),
          peer_(peer),
          timeouts_(timeouts),
          on_trusted_(std::move(on_trusted)),
          deadline_(stream_.get_executor(), [this] { close_socket(); }),
          send_deadline_(stream_.get_executor(), [this] { close_socket(); }),
          writer_(stream_, send_deadline_, timeouts_.send) {
        auto space = buffer_.prepare(initial_bytes.size());
        asio::buffer_copy(space, asio::buffer(initial_bytes));
        buffer_.commit(initial_bytes.size());
    }

    asio::awaitable<void> run() override {
        auto self = shared_from_this();
        bool close_politely = false;
        serving_ = true;
        try {
            close_politely = co_await asio::co_spawn(
                stream_.get_executor(), serve_requests(),
                asio::bind_cancellation_slot(cancel_.slot(), asio::use_awaitable));
        } catch (const std::exception&) {
            // Cancelled by stop() or by the client leaving a stream.
        }
        serving_ = false;
        deadline_.clear();
        if (close_politely && !stopped_) {
            stream_.close();  // with close_notify
        } else {
            close_socket();
        }
    }

    // Cancelling the running handler is safe: a coroutine cancelled while it waits for one of
    // the daemon's async locks leaves the lock's queue and its wait throws.
    void stop() override {
        if (stopped_) return;
        stopped_ = true;
        close_socket();
        if (serving_) cancel_.emit(asio::cancellation_type::terminal);
    }

  private:
    class ChunkWriter final : public ChunkSink {
      public:
        ChunkWriter(Http1Session& session, bool chunked) : session_(session), chunked_(chunked) {}
        asio::awaitable<bool> send(ResponseBody chunk) override {
            if (chunk.empty()) co_return !session_.stopped_;
            error_code ec;
            const auto bytes = asio::buffer(chunk.view().data(), chunk.size());
            if (chunked_) {
                const auto framed = http::make_chunk(bytes);
                std::tie(ec, std::ignore) = co_await asio::async_write(
                    session_.writer_, framed, asio::as_tuple(asio::use_awaitable));
            } else {
                std::tie(ec, std::ignore) = co_await asio::async_write(
                    session_.writer_, bytes, asio::as_tuple(asio::use_awaitable));
            }
            co_return !ec && !session_.stopped_;
        }

      private:
        Http1Session& session_;
        bool chunked_;
    };

    void close_socket() {
        error_code ignored;
        stream_.socket().close(ignored);
    }

    // Waits for the first bytes of the next request until the idle time-out from now, however
    // the client spreads what it sends (a TLS record sent a byte at a time brings no byte of a
    // request); false when the client left or stayed silent.
    asio::awaitable<bool> await_request() {
        if (buffer_.size() > 0) co_return true;
        // An idle connection keeps no read buffer.
        buffer_.shrink_to_fit();
        if (answer_.capacity() > kKeptAnswerBytes) std::string().swap(answer_);
        const auto ec = co_await read_more(Clock::now() + timeouts_.idle);
        co_return !ec;
    }

    // Reads what has arrived into buffer_, or else waits for the connection until due at the
    // latest: the deadline stays where it is however many waits a trickling client causes.
    asio::awaitable<error_code> read_more(Clock::time_point due) {
        auto made = stream_.try_read(buffer_.prepare(kFirstReadBytes));
        while (made.wait) {
            turns_.waited();
            deadline_.expire_at(due);
            auto [ec] = co_await stream_.socket().async_wait(*made.wait,
                                                             asio::as_tuple(asio::use_awaitable));
            deadline_.clear();
            if (ec) co_return ec;
            made = stream_.try_read(buffer_.prepare(kFirstReadBytes));
        }
        if (!made.error) buffer_.commit(made.done);
        co_return made.error;
    }

    // Drops the empty lines at the start of buffer_ until skipped reaches the bound; false
    // while what is left may yet begin one more (a lone CR), true when the parser may have it.
    bool skip_empty_lines(int& skipped) {
        constexpr std::string_view kEmptyLine = "\r\n";
        for (;;) {
            const std::string_view data(static_cast<const char*>(buffer_.data().data()),
                                        buffer_.size());
            if (skipped == kMaxEmptyLinesBeforeRequest) return true;
            if (!data.starts_with(kEmptyLine)) return data != kEmptyLine.substr(0, 1);
            buffer_.consume(kEmptyLine.size());
            ++skipped;
        }
    }

    // Parses the request head out of buffer_, which holds its first byte (just read, or left
    // by the request before), reading while it is incomplete: the whole head, with the empty
    // lines before it, is due one head time-out from now. The bytes after the head stay in
    // buffer_.
    asio::awaitable<error_code> read_head(RequestParser& parser) {
        const auto due = Clock::now() + timeouts_.request_head;
        int empty_lines = 0;
        for (;;) {
            const bool for_parser = parser.got_some() || skip_empty_lines(empty_lines);
            if (for_parser && buffer_.size() > 0) {
                error_code ec;
                buffer_.consume(parser.put(buffer_.data(), ec));
                if (ec != http::error::need_more) {
                    if (ec || parser.is_header_done()) co_return ec;
                }
            }
            if (const auto ec = co_await read_more(due)) co_return ec;
        }
    }

    // Reads the rest of a body, each read under the progress time-out and all of them under the
    // body's deadline, into kept or (without kept) nowhere.
    asio::awaitable<RequestBody> read_body(RequestParser& parser, std::string* kept) {
        RequestBody body;
        std::array<char, kBodyReadBytes> chunk{};
        parser.body_limit(kMaxRequestBodyBytes);
        const auto complete_by = Clock::now() + timeouts_.request_body;
        while (!parser.is_done()) {
            auto& window = parser.get().body();
            window.data = chunk.data();
            window.size = chunk.size();
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(complete_by - Clock::now());
            deadline_.expire_after(
                std::clamp(left, std::chrono::milliseconds(0), timeouts_.body_progress));
            auto [ec, n] = co_await http::async_read_some(stream_, buffer_, parser,
                                                          asio::as_tuple(asio::use_awaitable));
            deadline_.clear();
            if (ec == http::error::need_buffer) ec = {};
            if (kept != nullptr) kept->append(chunk.data(), chunk.size() - window.size);
            if (ec == http::error::body_limit) {
                body.state = RequestBody::State::TooLarge;
                break;
            }
            if (ec) {
                body.state = RequestBody::State::Failed;
                body.failure = ec.message();
                break;
            }
        }
        if (body.state == RequestBody::State::Complete && kept != nullptr) {
            body.bytes = std::move(*kept);
        }
        co_return body;
    }

    // Gives true when the server ends the connection and should say so to the peer.
    asio::awaitable<bool> serve_requests() {
        for (;;) {
            if (!co_await await_request()) co_return false;
            if (turns_.must_yield()) co_await give_way(stream_.get_executor());
            RequestParser parser;
            parser.header_limit(static_cast<std::uint32_t>(kMaxHeaderListBytes));
            parser.body_limit(boost::none);
            const auto ec = co_await read_head(parser);
            if (deadline_.expired()) co_return false;
            if (ec) {
                if (!is_framing_error(ec)) co_return false;
                co_await send_refusal(ec == http::error::header_limit ? 431 : 400);
                co_return true;
            }
            auto& message = parser.get();
            if (!head_within_limits(message)) {
                co_await send_refusal(431);
                co_return true;
            }
            if (const auto refusal = request_head_refusal(message, parser.chunked())) {
                co_await send_refusal(*refusal);
                co_return true;
            }
            HttpRequest request;
            request.method = std::string(message.method_string());
            request.target = std::string(message.target());
            request.version = message.version() == 10 ? HttpVersion::Http10 : HttpVersion::Http11;
            request.headers.reserve(
                static_cast<std::size_t>(std::distance(message.begin(), message.end())));
            for (const auto& field : message) {
                request.headers.push_back(
                    {std::string(field.name_string()), std::string(field.value())});
            }
            request.peer = peer_;
            bool keep_alive = message.keep_alive();
            const unsigned version = message.version();

            if (!parser.is_done()) {
                const auto length = parser.content_length();
                if (length && *length > kMaxRequestBodyBytes) {
                    request.body.state = RequestBody::State::TooLarge;
                    keep_alive = false;
                } else {
                    if (expects_continue(message) && !co_await send_all(kContinue)) {
                        co_return false;
                    }
                    // Only a route that reads its body keeps it; others see it discarded.
                    std::string kept;
                    const bool reads_body = handler_.reads_body(request.method, request.target);
                    request.body = co_await read_body(parser, reads_body ? &kept : nullptr);
                    if (deadline_.expired()) co_return false;
                    if (request.body.state != RequestBody::State::Complete) keep_alive = false;
                }
            }

            HttpReply reply = co_await handler_.respond(std::move(request));
            if (reply_trusted(reply)) on_trusted_();
            if (auto* response = std::get_if<HttpResponse>(&reply)) {
                if (!co_await write_response(std::move(*response), version, keep_alive)) {
                    co_return false;
                }
                if (!keep_alive) co_return true;
                continue;
            }
            auto& streaming = std::get<StreamingResponse>(reply);
            if (!streaming.produce) {
                if (!co_await write_stream_head(streaming, version, keep_alive)) co_return false;
                if (!keep_alive) co_return true;
                continue;
            }
            co_await stream_reply(streaming, version);
            co_return false;
        }
    }

    asio::awaitable<bool> send_all(std::string_view bytes) {
        return net::send_all(stream_, bytes, send_deadline_, timeouts_.send, [](bool) {});
    }

    // An answer that is a head alone, from answer_.
    asio::awaitable<bool> send_head(unsigned status, unsigned version, const HttpHeaders& headers,
                                    BodyFraming framing) {
        answer_.clear();
        append_response_head(answer_, status, version, headers, framing);
        co_return co_await send_all(answer_);
    }

    // The answer to a request the session cannot serve; the connection closes after it.
    asio::awaitable<void> send_refusal(unsigned status) {
        co_await send_head(status, 11, {}, RefusalFraming{});
    }

    // The head and the body's start in one buffer, so that they leave in one TLS record; the
    // rest of a longer body is sent from where it lies (a shared body is never copied whole).
    asio::awaitable<bool> write_response(HttpResponse response, unsigned version, bool keep_alive) {
        answer_.clear();
        append_response_head(answer_, response.status, version, response.headers,
                             LengthFraming{response.body.size(), keep_alive});
        const std::string_view body = response.send_body ? response.body.view() : "";
        const std::size_t room =
            answer_.size() < kTlsRecordBytes ? kTlsRecordBytes - answer_.size() : 0;
        const std::size_t joined = std::min(body.size(), room);
        answer_.append(body.substr(0, joined));
        if (!co_await send_all(answer_)) co_return false;
        if (joined == body.size()) co_return true;
        co_return co_await send_all(body.substr(joined));
    }

    // The answer to HEAD on a streaming route: status and headers only.
    asio::awaitable<bool> write_stream_head(const StreamingResponse& reply, unsigned version,
                                            bool keep_alive) {
        co_return co_await send_head(reply.status, version, reply.headers,
                                     StreamFraming{.chunked = false, .keep_alive = keep_alive});
    }

    asio::awaitable<void> stream_reply(StreamingResponse& reply, unsigned version) {
        const bool chunked = version >= 11;
        // HTTP/1.0 has no chunks: the stream runs until the connection closes.
        if (!co_await send_head(reply.status, version, reply.headers,
                                StreamFraming{.chunked = chunked, .keep_alive = chunked})) {
            co_return;
        }
        asio::co_spawn(stream_.get_executor(), watch_for_departure(shared_from_this()),
                       asio::detached);
        ChunkWriter sink(*this, chunked);
        co_await reply.produce(sink);
        if (chunked && !stopped_) {
            const auto last = http::make_chunk_last();
            co_await asio::async_write(writer_, last, asio::as_tuple(asio::use_awaitable));
        }
    }

    // While a stream is written the client sends nothing more; its leaving ends the stream.
    static asio::awaitable<void> watch_for_departure(std::shared_ptr<Http1Session> self) {
        std::array<char, 256> discard{};
        for (;;) {
            auto [ec, n] = co_await self->stream_.async_read_some(
                asio::buffer(discard), asio::as_tuple(asio::use_awaitable));
            if (ec) break;
        }
        self->stop();
    }

    TlsStream stream_;
    RequestHandler handler_;
    asio::ip::address peer_;
    ConnectionTimeouts timeouts_;
    std::function<void()> on_trusted_;
    ConnectionDeadline deadline_;  // of reads
    ConnectionDeadline send_deadline_;
    SendProgressStream<TlsStream> writer_;  // every write goes through it
    beast::flat_buffer buffer_;
    std::string answer_;  // the answer being sent, kept for the next one
    FairTurns turns_;
    asio::cancellation_signal cancel_;
    bool stopped_ = false;
    bool serving_ = false;  // while serve_requests runs, which cancel_ reaches
};

}  // namespace

std::shared_ptr<TransportSession> make_http1_session(TlsStream stream, RequestHandler handler,
                                                     asio::ip::address peer,
                                                     std::string initial_bytes,
                                                     ConnectionTimeouts timeouts,
                                                     std::function<void()> on_trusted) {
    return std::make_shared<Http1Session>(std::move(stream), std::move(handler), peer,
                                          std::move(initial_bytes), timeouts,
                                          std::move(on_trusted));
}

}  // namespace zemvari::net
