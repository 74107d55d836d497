#include "request_authority.h"

#include <boost/url/grammar/digit_chars.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <algorithm>

namespace zemvari::net {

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

}  // namespace

bool valid_host(std::string_view value) {
    if (plain_host(value)) return true;
    const auto authority = boost::urls::parse_authority(value);
    return authority && !authority->has_userinfo() && !authority->encoded_host().empty();
}

}  // namespace zemvari::net
