/*
 * Helpers for reading HTTP messages, plus one that sets a flag on a reply; the string functions
 * return views rather than copies.
 */
#include "zemvari/net/http_message.h"

#include <boost/beast/core/string.hpp>

namespace zemvari::net {

// Names compare without regard to ASCII case, and the first match wins when a header repeats. The
// header text must outlive the returned view.
std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name) {
    for (const auto& header : headers) {
        if (boost::beast::iequals(header.name, name)) return header.value;
    }
    return std::nullopt;
}

std::string_view version_text(HttpVersion version) {
    switch (version) {
        case HttpVersion::Http10:
            return "HTTP/1.0";
        case HttpVersion::Http11:
            return "HTTP/1.1";
        case HttpVersion::Http2:
            return "HTTP/2.0";
    }
    // Reached only by a value that matches no case above.
    return "HTTP/1.1";
}

unsigned reply_status(const HttpReply& reply) {
    // The generic lambda compiles only if every alternative of the reply has a status member, all
    // of one type.
    return std::visit([](const auto& answer) { return answer.status; }, reply);
}

bool reply_trusted(const HttpReply& reply) {
    return std::visit([](const auto& answer) { return answer.trusted; }, reply);
}

void mark_reply_trusted(HttpReply& reply) {
    std::visit([](auto& answer) { answer.trusted = true; }, reply);
}

std::string_view target_path(std::string_view target) {
    if (!target.starts_with('/')) {
        const auto scheme_end = target.find("://");
        if (scheme_end != std::string_view::npos) {
            const auto path_start = target.find('/', scheme_end + 3);
            target = path_start == std::string_view::npos ? std::string_view("/")
                                                          : target.substr(path_start);
        }
    }
    // With no '?', find gives npos and substr keeps the whole target.
    return target.substr(0, target.find('?'));
}

}  // namespace zemvari::net
