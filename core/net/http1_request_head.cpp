#include "http1_request_head.h"

#include <boost/url/parse.hpp>

#include <iterator>

namespace zemvari::net {

namespace http = boost::beast::http;

namespace {

// A Host value is an authority without user information: a name, an IPv4 address or a
// bracketed IPv6 one, then perhaps a colon and a port of digits.
bool valid_host(boost::beast::string_view value) {
    const auto authority = boost::urls::parse_authority({value.data(), value.size()});
    return authority && !authority->has_userinfo();
}

}  // namespace

bool request_head_servable(const http::request_header<>& head, bool chunked) {
    if (head.count(http::field::transfer_encoding) > 0 && (!chunked || head.version() < 11)) {
        return false;
    }
    const auto hosts = head.equal_range(http::field::host);
    const auto count = std::distance(hosts.first, hosts.second);
    if (count == 0) return head.version() < 11;
    return count == 1 && valid_host(hosts.first->value());
}

}  // namespace zemvari::net
