#pragma once
// What an HTTP/1.x request head must hold beyond what Beast's parser checks: a body that ends
// where the parser thinks it does, in a coding the session decodes, and one host that the
// target belongs to.

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>

#include <optional>

namespace zemvari::net {

// The status a head that may not be served is answered with, after which the session closes
// the connection; none when it may be served. A Transfer-Encoding must name the chunked coding
// once and last, which the parser then decodes (chunked says whether it does), and come in
// HTTP/1.1: otherwise where the body ends, and the next request begins, cannot be told (400).
// Another coding before it is one the session does not decode (501). Host comes at most once,
// as valid_host has it, and an HTTP/1.1 request has it (400).
std::optional<unsigned> request_head_refusal(const boost::beast::http::request_header<>& head,
                                             bool chunked);

}  // namespace zemvari::net
