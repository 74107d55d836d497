/*
 * Gathers the Transfer-Encoding and Host fields in one walk over the head, then judges framing
 * before host, so a head wrong in both gets the framing's status.
 */
#include "http1_request_head.h"

#include "request_authority.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/rfc7230.hpp>

namespace zemvari::net {

namespace http = boost::beast::http;

namespace {

constexpr unsigned kBadRequest = 400;
constexpr unsigned kNotImplemented = 501;

// The transfer codings of a head's Transfer-Encoding fields, in order.
struct TransferCodings {
    bool present = false;
    int chunked = 0;
    bool chunked_last = false;
    bool others = false;

    void add(boost::beast::string_view field_value) {
        // Set even when the field lists no coding, so an empty Transfer-Encoding is still refused
        // with 400.
        present = true;
        for (const auto coding : http::token_list{field_value}) {
            // Overwritten by each coding, so it ends up telling of the final one: "gzip, chunked"
            // leaves it true with others set, "chunked, gzip" leaves it false.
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
        // Tested before others, so "gzip" alone gives 400, while "gzip, chunked" can reach the
        // 501.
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
