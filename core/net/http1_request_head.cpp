#include "http1_request_head.h"

#include <boost/url/grammar/digit_chars.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <algorithm>
#include <string_view>

namespace zemvari::net {

namespace http = boost::beast::http;

namespace {

// What nearly every client sends, a name or an IPv4 address and perhaps a port, in the
// characters the authority grammar takes as they are; the full grammar costs more than the rest
// of the head's checks together.
bool plain_host(std::string_view value) {
    const auto colon = value.find(':');
    const auto name = value.substr(0, colon);
    const auto port = colon == std::string_view::npos ? std::string_view{} : value.substr(colon + 1);
    return !name.empty() && std::ranges::all_of(name, boost::urls::unreserved_chars) &&
           std::ranges::all_of(port, boost::urls::grammar::digit_chars);
}

// A Host value is an authority without user information: a name, an IPv4 address or a
// bracketed IPv6 one, then perhaps a colon and a port of digits.
bool valid_host(boost::beast::string_view value) {
    if (plain_host({value.data(), value.size()})) return true;
    const auto authority = boost::urls::parse_authority({value.data(), value.size()});
    return authority && !authority->has_userinfo();
}

}  // namespace

bool request_head_servable(const http::request_header<>& head, bool chunked) {
    // One pass over the fields, which Beast keeps in the order they came.
    bool transfer_coded = false;
    int hosts = 0;
    boost::beast::string_view host;
    for (const auto& field : head) {
        if (field.name() == http::field::transfer_encoding) {
            transfer_coded = true;
        } else if (field.name() == http::field::host && ++hosts == 1) {
            host = field.value();
        }
    }
    if (transfer_coded && (!chunked || head.version() < 11)) return false;
    if (hosts == 0) return head.version() < 11;
    return hosts == 1 && valid_host(host);
}

}  // namespace zemvari::net
