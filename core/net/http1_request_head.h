#pragma once
// What an HTTP/1.x request head must hold beyond what Beast's parser checks: a body that ends
// where the parser thinks it does, and one host that the target belongs to.

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>

namespace zemvari::net {

// True when head may be served. A Transfer-Encoding must end in the one chunked coding, which
// the parser then decodes (chunked says whether it does), and come in HTTP/1.1: otherwise where
// the body ends, and the next request begins, cannot be told. Host comes at most once, as a
// name or address with perhaps a port, and an HTTP/1.1 request has it. The session answers a
// head that fails with 400 and closes the connection.
bool request_head_servable(const boost::beast::http::request_header<>& head, bool chunked);

}  // namespace zemvari::net
