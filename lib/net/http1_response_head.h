#pragma once
// The head of every HTTP/1.x answer the session sends, written into the caller's buffer so that
// head and body leave in one TLS record.

#include "zemvari/net/http_message.h"

#include <cstddef>
#include <string>
#include <variant>

namespace zemvari::net {

// An ordinary answer of content_length bytes (a HEAD answer gives the length it sends no body
// of). keep_alive adds the Connection field the version needs for it.
struct LengthFraming {
    std::size_t content_length = 0;
    bool keep_alive = true;
};

// An event stream: no length; Transfer-Encoding: chunked when chunked (HTTP/1.1), else the body
// runs to the connection's end, or none follows (HEAD on a streaming route).
struct StreamFraming {
    bool chunked = false;
    bool keep_alive = true;
};

// A request refused before it was understood: no body, and the connection closes. Its two
// fields are written in lower case, length first, as refusals have always been sent.
struct RefusalFraming {};

using BodyFraming = std::variant<LengthFraming, StreamFraming, RefusalFraming>;

// Appends to out the head Beast's serializer writes for such a response: the status line, the
// fields in their order, the Connection field that keep_alive asks of the version (close for
// HTTP/1.1, keep-alive for HTTP/1.0, none otherwise), then Content-Length or Transfer-Encoding
// and the blank line. version is 10 or 11; headers carry no Connection, Content-Length or
// Transfer-Encoding field of their own.
void append_response_head(std::string& out, unsigned status, unsigned version,
                          const HttpHeaders& headers, const BodyFraming& framing);

}  // namespace zemvari::net
