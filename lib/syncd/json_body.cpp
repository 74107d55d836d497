/*
 * Decides from a request's headers and buffering state whether its body may be read as JSON, and
 * builds the answers for both outcomes. refuse_unreadable_body comes first, and an empty result
 * lets the caller go on to parse; refuse_json_body then words the answer if that parse fails. No
 * state is kept between calls.
 */
#include "zemvari/syncd/json_body.h"

#include "zemvari/text/ascii_case.h"

#include <algorithm>
#include <string>

namespace zemvari::syncd {

namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
constexpr std::string_view kUnsupportedType =
    "Expected request with `Content-Type: application/json`";
constexpr std::string_view kBufferFailure = "Failed to buffer the request body";
constexpr std::string_view kSyntaxFailure = "Failed to parse the request body as JSON";
constexpr std::string_view kDataFailure =
    "Failed to deserialize the JSON body into the target type";

bool is_token_char(char c) {
    if (text::is_ascii_alphanumeric(c)) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, is_token_char);
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// name=token or name="quoted string".
bool is_parameter(std::string_view text) {
    // Blanks are trimmed around the whole parameter but not around the equals sign: "
    // charset=utf-8" passes, while "charset =utf-8" fails because its name ends in a blank, which
    // is no token character.
    text = trim_blanks(text);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos || !is_token(text.substr(0, equals))) return false;
    const auto value = text.substr(equals + 1);
    // The size check keeps a lone quote from counting as both the opening and the closing one;
    // is_token then refuses it. What stands between the quotes is not examined here.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return true;
    return is_token(value);
}

net::HttpResponse plain_text(unsigned status, std::string text) {
    net::HttpResponse response;
    response.status = status;
    response.headers.push_back({"content-type", std::string(kPlainText)});
    response.body = std::move(text);
    return response;
}

}  // namespace

bool is_json_content_type(std::string_view value) {
    const bool visible_ascii = std::ranges::all_of(value, [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 0x20 && u <= 0x7e);
    });
    // Covers the whole value, including the inside of quoted parameters that is_parameter does not
    // look into, so control and non-ASCII bytes are refused there too.
    if (!visible_ascii) return false;
    const auto semicolon = value.find(';');
    const auto essence = trim_blanks(value.substr(0, semicolon));
    if (semicolon != std::string_view::npos) {
        auto rest = value.substr(semicolon + 1);
        // One trailing semicolon is accepted because the rest is then empty: "application/json;"
        // passes, but "application/json;;" leaves ";", whose first piece is empty and so no
        // parameter.
        while (!rest.empty()) {
            const auto next = rest.find(';');
            if (!is_parameter(rest.substr(0, next))) return false;
            rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        }
    }
    const auto slash = essence.find('/');
    if (slash == std::string_view::npos) return false;
    const auto type = essence.substr(0, slash);
    const auto subtype = essence.substr(slash + 1);
    if (!is_token(type) || !is_token(subtype)) return false;
    // The suffix rule admits types such as "application/problem+json", while "application/json5"
    // matches neither form.
    const auto lower_subtype = text::ascii_lowercase(subtype);
    return text::ascii_iequals(type, "application") &&
           (lower_subtype == "json" || lower_subtype.ends_with("+json"));
}

std::optional<net::HttpResponse> refuse_unreadable_body(const net::HttpHeaders& headers,
                                                        const net::RequestBody& body) {
    // The type is settled before the body's state, so an oversized body of the wrong type gets
    // 415, not 413.
    const auto content_type = find_header(headers, "content-type");
    if (!content_type || !is_json_content_type(*content_type)) {
        return plain_text(415, std::string(kUnsupportedType));
    }
    switch (body.state) {
        case net::RequestBody::State::Complete:
            return std::nullopt;
        case net::RequestBody::State::TooLarge:
            return plain_text(413, std::string(kBufferFailure) + ": length limit exceeded");
        case net::RequestBody::State::Failed:
            return plain_text(400, std::string(kBufferFailure) + ": " + body.failure);
    }
    return std::nullopt;
}

net::HttpResponse refuse_json_body(bool well_formed, std::string_view reader_message) {
    // Text that is valid JSON but does not fit the target type gets 422; text that is not JSON
    // gets 400.
    if (well_formed) {
        return plain_text(422, std::string(kDataFailure) + ": " + std::string(reader_message));
    }
    return plain_text(400, std::string(kSyntaxFailure) + ": " + std::string(reader_message));
}

net::HttpResponse bare_status(unsigned status) {
    net::HttpResponse response;
    response.status = status;
    return response;
}

net::HttpResponse json_response(net::ResponseBody body) {
    net::HttpResponse response;
    response.headers.push_back({"content-type", "application/json"});
    response.body = std::move(body);
    return response;
}

}  // namespace zemvari::syncd
