// The answer heads the HTTP/1.1 session writes itself are byte for byte the ones Beast's
// serializer wrote, which phones have been reading.
#include "../http1_response_head.h"

#include <gtest/gtest.h>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>

#include <algorithm>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zemvari/text/ascii_case.h"

namespace zemvari::net {
namespace {

namespace http = boost::beast::http;

// Inherits every lambda's call operator into one overload set, so std::visit picks the branch by
// the framing's type; a BodyFraming alternative without a branch would not compile.
template <typename... Kinds>
struct Overloaded : Kinds... {
    using Kinds::operator()...;
};

// The response as the session used to give it to Beast for each kind of answer.
http::response<http::empty_body> beast_response(unsigned status, unsigned version,
                                                const HttpHeaders& headers,
                                                const BodyFraming& framing) {
    // Beast writes the version as major times ten plus minor, so 11 is HTTP/1.1 and 10 is
    // HTTP/1.0. It has to be set before keep_alive below, which reads it.
    http::response<http::empty_body> out{static_cast<http::status>(status), version};
    // The caller's fields go in before the framing ones. Beast serializes fields in insertion
    // order, so the order of these calls is part of the expected bytes.
    for (const auto& header : headers) out.insert(header.name, header.value);
    std::visit(Overloaded{
                   [&](const LengthFraming& length) {
                       // What this writes depends on the version: on 1.1, false adds "Connection:
                       // close" and true adds nothing; on 1.0, true adds "Connection: keep-alive"
                       // and false adds nothing.
                       out.keep_alive(length.keep_alive);
                       out.content_length(length.content_length);
                   },
                   [&](const StreamFraming& stream) {
                       out.keep_alive(stream.keep_alive);
                       // An unchunked stream gets neither Transfer-Encoding nor Content-Length.
                       if (stream.chunked) out.chunked(true);
                   },
                   [&](const RefusalFraming&) {
                       out.keep_alive(false);
                       out.content_length(0);
                   },
               },
               framing);
    return out;
}

// Drives the serializer by hand, collecting the buffers it offers until the header is done, so the
// result ends with the blank line and holds no body bytes.
std::string serialized_head(http::response<http::empty_body>& out) {
    http::response_serializer<http::empty_body> serializer{out};
    std::string text;
    boost::system::error_code ec;
    // Has the header offered apart from the body. Without it, a chunked answer's first buffers
    // could carry chunk framing after the head.
    serializer.split(true);
    while (!serializer.is_header_done()) {
        serializer.next(ec, [&](boost::system::error_code&, const auto& buffers) {
            text += boost::beast::buffers_to_string(buffers);
            // The serializer advances only by what is reported as consumed; without this the loop
            // would be handed the same buffers again and never end.
            serializer.consume(boost::asio::buffer_size(buffers));
        });
    }
    return text;
}

// A head as a client reads it: status line, and each field with its name in lower case, in order
// of name.
struct ReadHead {
    unsigned status = 0;
    unsigned version = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> fields;
    // Worked out by Beast from the version and the Connection field together, so it shows what the
    // head means for the connection and not just what it spells.
    bool keep_alive = true;
    bool operator==(const ReadHead&) const = default;
};

ReadHead read_head(const std::string& text) {
    http::response_parser<http::empty_body> parser;
    // Tells the parser to expect no body, so a head announcing a nonzero Content-Length is
    // complete by itself. It must be set before any bytes are put.
    parser.skip(true);
    boost::system::error_code ec;
    parser.put(boost::asio::buffer(text), ec);
    EXPECT_FALSE(ec) << ec.message() << " in " << text;
    EXPECT_TRUE(parser.is_header_done()) << text;
    const auto& message = parser.get();
    ReadHead head{message.result_int(), message.version(), std::string(message.reason()), {},
                  message.keep_alive()};
    for (const auto& field : message) {
        head.fields.emplace_back(zemvari::text::ascii_lowercase(field.name_string()),
                                 std::string(field.value()));
    }
    // Sorts by name and then by value, so two heads differing only in field order or in the case
    // of names compare equal.
    std::ranges::sort(head.fields);
    return head;
}

TEST(Http1ResponseHead, IsWhatBeastWritesForEveryKindOfAnswer) {
    const HttpHeaders json{{"content-type", "application/json"}};
    const HttpHeaders events{{"content-type", "text/event-stream"}, {"cache-control", "no-cache"}};
    struct Case {
        const char* kind;
        unsigned status;
        unsigned version;
        HttpHeaders headers;
        BodyFraming framing;
    };
    // Both versions appear with keep_alive on and off, since each pair gives a different
    // Connection field or none. For example, 200 on version 10 with LengthFraming{11, true} has to
    // carry "Connection: keep-alive", while the same framing on version 11 carries no Connection
    // field.
    const Case cases[] = {
        {"answer", 200, 11, json, LengthFraming{2445, true}},
        {"answer", 200, 11, json, LengthFraming{11, false}},
        {"answer", 200, 10, json, LengthFraming{11, true}},
        {"answer", 200, 10, json, LengthFraming{0, false}},
        {"answer", 401, 11, {}, LengthFraming{0, true}},
        {"answer", 405, 11, {{"allow", "GET,HEAD"}}, LengthFraming{0, true}},
        {"answer", 429, 11, {}, LengthFraming{0, false}},
        {"HEAD answer", 200, 11, events, LengthFraming{123456789, true}},
        {"stream", 200, 11, events, StreamFraming{.chunked = true, .keep_alive = true}},
        {"stream", 200, 10, events, StreamFraming{.chunked = false, .keep_alive = false}},
        {"HEAD on a stream", 200, 11, events, StreamFraming{.chunked = false, .keep_alive = true}},
        {"HEAD on a stream", 200, 11, events, StreamFraming{.chunked = false, .keep_alive = false}},
        {"HEAD on a stream", 200, 10, events, StreamFraming{.chunked = false, .keep_alive = true}},
        {"HEAD on a stream", 200, 10, events, StreamFraming{.chunked = false, .keep_alive = false}},
        {"refusal", 400, 11, {}, RefusalFraming{}},
        {"refusal", 431, 11, {}, RefusalFraming{}},
    };
    for (const auto& c : cases) {
        // Text already in the buffer shows that the head is appended and that what stood before it
        // survives.
        std::string ours = "kept";
        append_response_head(ours, c.status, c.version, c.headers, c.framing);
        auto beast = beast_response(c.status, c.version, c.headers, c.framing);
        const auto expected = serialized_head(beast);
        if (std::holds_alternative<RefusalFraming>(c.framing)) {
            // Refusals write their two fields in lower case, in their own order: the same head
            // once read.
            ASSERT_TRUE(ours.starts_with("kept"));
            // Drops the four characters of "kept", which the parser would reject as the start of a
            // status line.
            const auto read = read_head(ours.substr(4));
            EXPECT_EQ(read, read_head(expected)) << c.kind << " " << c.status;
            // The comparison above would also pass if both heads kept the connection open; this
            // fixes the value itself.
            EXPECT_FALSE(read.keep_alive);
        } else {
            EXPECT_EQ(ours, "kept" + expected)
                << c.kind << " " << c.status << " HTTP/" << c.version;
        }
    }
}

}  // namespace
}  // namespace zemvari::net
