#pragma once
// The host a request names, as HTTP/1.1's Host field or HTTP/2's :authority.

#include <string_view>

namespace zemvari::net {

// An authority without user information: a name, an IPv4 address or a bracketed IPv6 one, not
// empty, then perhaps a colon and a port of digits.
bool valid_host(std::string_view value);

}  // namespace zemvari::net
