#pragma once
// The head of an HTTP/1.x answer, written into the caller's buffer so that head and body leave
// in one TLS record.

#include "zemvari/net/http_message.h"

#include <cstddef>
#include <string>

namespace zemvari::net {

// Appends to out the head Beast's serializer writes for such a response: the status line, the
// fields in their order, the Connection field that keep_alive asks of the version (close for
// HTTP/1.1, keep-alive for HTTP/1.0, none otherwise), then Content-Length and the blank line.
// version is 10 or 11; headers carry no Connection or Content-Length field of their own.
void append_response_head(std::string& out, unsigned status, unsigned version,
                          const HttpHeaders& headers, bool keep_alive, std::size_t content_length);

}  // namespace zemvari::net
