/*
 * Appends piece by piece to the caller's string without clearing it, so earlier contents stay in
 * front. The alternative held by framing decides which fields follow the caller's own.
 */
#include "http1_response_head.h"

#include <boost/beast/http/status.hpp>

#include <array>
#include <charconv>

namespace zemvari::net {

namespace {

void append_number(std::string& out, std::size_t value) {
    // Twenty digits hold the largest 64-bit value, 18446744073709551615, so to_chars has room and
    // its error code goes unread.
    std::array<char, 20> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    out.append(digits.data(), end);
}

void append_connection(std::string& out, unsigned version, bool keep_alive) {
    // Writes only where the wish departs from the version's default: HTTP/1.1 persists and
    // HTTP/1.0 closes unless told otherwise.
    if (version == 11 && !keep_alive) out.append("Connection: close\r\n");
    if (version == 10 && keep_alive) out.append("Connection: keep-alive\r\n");
}

}  // namespace

void append_response_head(std::string& out, unsigned status, unsigned version,
                          const HttpHeaders& headers, const BodyFraming& framing) {
    out.append(version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
    append_number(out, status);
    out.push_back(' ');
    const auto reason =
        boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    out.append(reason.data(), reason.size());
    out.append("\r\n");
    for (const auto& header : headers) {
        out.append(header.name).append(": ").append(header.value).append("\r\n");
    }
    if (const auto* length = std::get_if<LengthFraming>(&framing)) {
        append_connection(out, version, length->keep_alive);
        out.append("Content-Length: ");
        append_number(out, length->content_length);
        out.append("\r\n");
    } else if (const auto* stream = std::get_if<StreamFraming>(&framing)) {
        append_connection(out, version, stream->keep_alive);
        if (stream->chunked) out.append("Transfer-Encoding: chunked\r\n");
    } else {
        // RefusalFraming, the remaining alternative: version is not consulted, so close is stated
        // for HTTP/1.0 too.
        out.append("content-length: 0\r\nconnection: close\r\n");
    }
    out.append("\r\n");
}

}  // namespace zemvari::net
