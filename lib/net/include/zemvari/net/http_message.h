#pragma once
// What the HTTP transports hand to the router and what they get back. The transports only move
// bytes; everything a request means is decided by a RequestHandler.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zemvari::net {

// The largest request body a transport buffers (2 MiB).
inline constexpr std::size_t kMaxRequestBodyBytes = 2 * 1024 * 1024;

struct HttpHeader {
    std::string name;
    std::string value;
};
using HttpHeaders = std::vector<HttpHeader>;

// The first value of a header, its name compared without regard to ASCII case.
std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name);

enum class HttpVersion { Http10, Http11, Http2 };

std::string_view version_text(HttpVersion version);

// The request body as far as the transport received it.
struct RequestBody {
    enum class State {
        Complete,  // every byte arrived, at most kMaxRequestBodyBytes of them
        TooLarge,  // more than kMaxRequestBodyBytes; the rest was not buffered
        Failed,    // the body stopped arriving or was malformed; failure says how
    };
    State state = State::Complete;
    std::string bytes;
    std::string failure;
};

struct HttpRequest {
    std::string method;
    std::string target;  // as sent: the path with its query, if any
    HttpVersion version = HttpVersion::Http11;
    HttpHeaders headers;
    RequestBody body;
    boost::asio::ip::address peer;
};

// The bytes of an answer or of one chunk of a stream, in an immutable buffer that every answer
// sending the same bytes may share (a snapshot served to many clients): moving or sharing one
// never copies the bytes. Owned bytes get a buffer of their own.
class ResponseBody {
  public:
    ResponseBody() = default;
    ResponseBody(std::string bytes)  // NOLINT: implicit on purpose
        : buffer_(bytes.empty() ? nullptr : std::make_shared<const std::string>(std::move(bytes))) {
    }
    explicit ResponseBody(std::shared_ptr<const std::string> shared) : buffer_(std::move(shared)) {}

    std::string_view view() const {
        return buffer_ ? std::string_view(*buffer_) : std::string_view();
    }
    std::size_t size() const { return buffer_ ? buffer_->size() : 0; }
    bool empty() const { return size() == 0; }
    // The buffer the bytes lie in; null for a body made empty.
    const std::shared_ptr<const std::string>& buffer() const { return buffer_; }

  private:
    std::shared_ptr<const std::string> buffer_;
};

struct HttpResponse {
    unsigned status = 200;
    HttpHeaders headers;  // the transport adds content-length itself
    ResponseBody body;
    // False for an answer to HEAD: the headers, with the body's length, and no body.
    bool send_body = true;
    // The request showed that its client is one the handler trusts (it presented a valid
    // credential, say): at the connection cap its connection is not closed to make room.
    bool trusted = false;
};

// Where a streaming answer writes its chunks. send() gives false once the client has gone.
class ChunkSink {
  public:
    virtual ~ChunkSink() = default;
    virtual boost::asio::awaitable<bool> send(ResponseBody chunk) = 0;
};

// An answer whose body is written as it is produced, until the producer returns or the
// client goes away (the producer's awaits are then cancelled). Without a producer (the answer to
// HEAD) only the status and headers are sent.
struct StreamingResponse {
    unsigned status = 200;
    HttpHeaders headers;
    std::function<boost::asio::awaitable<void>(ChunkSink&)> produce;
    bool trusted = false;  // as in HttpResponse
};

using HttpReply = std::variant<HttpResponse, StreamingResponse>;

unsigned reply_status(const HttpReply& reply);
bool reply_trusted(const HttpReply& reply);
void mark_reply_trusted(HttpReply& reply);

// The router as the transports see it. A transport reads a request body only when reads_body
// says the request's route takes one; any other body is discarded as it arrives.
struct RequestHandler {
    std::function<bool(std::string_view method, std::string_view target)> reads_body;
    std::function<boost::asio::awaitable<HttpReply>(HttpRequest)> respond;
};

// The path part of a request target: without query and, for an absolute-form target, without
// scheme and authority.
std::string_view target_path(std::string_view target);

}  // namespace zemvari::net
