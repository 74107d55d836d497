#include "http1_request_head.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/url/grammar/digit_chars.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <algorithm>

namespace zemvari::net {

namespace http = boost::beast::http;

namespace {

constexpr unsigned kBadRequest = 400;
constexpr unsigned kNotImplemented = 501;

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

// The transfer codings of a head's Transfer-Encoding fields, in order.
struct TransferCodings {
    bool present = false;
    int chunked = 0;
    bool chunked_last = false;
    bool others = false;

    void add(boost::beast::string_view field_value) {
        present = true;
        for (const auto coding : http::token_list{field_value}) {
            chunked_last = boost::beast::iequals(coding, "chunked");
            if (chunked_last) {
                ++chunked;
            } else {
                others = true;
            }
        }
    }
};

}  // namespace

bool valid_host(std::string_view value) {
    if (plain_host(value)) return true;
    const auto authority = boost::urls::parse_authority(value);
    return authority && !authority->has_userinfo() && !authority->encoded_host().empty();
}

std::optional<unsigned> request_head_refusal(const http::request_header<>& head, bool chunked) {
    // One pass over the fields, which Beast keeps in the order they came.
    TransferCodings codings;
    int hosts = 0;
    boost::beast::string_view host;
    for (const auto& field : head) {
        if (field.name() == http::field::transfer_encoding) {
            codings.add(field.value());
        } else if (field.name() == http::field::host && ++hosts == 1) {
            host = field.value();
        }
    }
    if (codings.present) {
        if (!chunked || head.version() < 11 || codings.chunked != 1 || !codings.chunked_last) {
            return kBadRequest;
        }
        if (codings.others) return kNotImplemented;
    }
    if (hosts == 0) return head.version() < 11 ? std::nullopt : std::optional(kBadRequest);
    if (hosts != 1 || !valid_host({host.data(), host.size()})) return kBadRequest;
    return std::nullopt;
}

}  // namespace zemvari::net
