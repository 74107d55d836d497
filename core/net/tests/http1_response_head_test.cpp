// The answer head the HTTP/1.1 session writes itself is byte for byte the one Beast's
// serializer wrote, which phones have been reading.
#include "../http1_response_head.h"

#include <gtest/gtest.h>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>

namespace zemvari::net {
namespace {

namespace http = boost::beast::http;

// Builds the reference head: the body type is empty, yet the content length is set to the wanted
// number, so no body of that size has to be made.
std::string beast_head(unsigned status, unsigned version, const HttpHeaders& headers,
                       bool keep_alive, std::size_t length) {
    http::response<http::empty_body> out{static_cast<http::status>(status), version};
    for (const auto& header : headers) out.insert(header.name, header.value);
    out.keep_alive(keep_alive);
    out.content_length(length);
    http::response_serializer<http::empty_body> serializer{out};
    std::string text;
    boost::system::error_code ec;
    // Split mode hands out the header apart from the body, so the loop can stop with the head
    // alone in the text.
    serializer.split(true);
    while (!serializer.is_header_done()) {
        serializer.next(ec, [&](boost::system::error_code&, const auto& buffers) {
            text += boost::beast::buffers_to_string(buffers);
            // Without consume the serializer would offer the same bytes again and the loop would
            // not end.
            serializer.consume(boost::asio::buffer_size(buffers));
        });
    }
    return text;
}

TEST(Http1ResponseHead, IsWhatBeastWrites) {
    const HttpHeaders json{{"content-type", "application/json"}};
    const HttpHeaders two{{"content-type", "text/event-stream"}, {"cache-control", "no-cache"}};
    struct Case {
        unsigned status;
        unsigned version;
        HttpHeaders headers;
        bool keep_alive;
        std::size_t length;
    };
    // Both keep-alive values are tried with both versions because the default differs: HTTP/1.1
    // has to announce a close, HTTP/1.0 has to announce keep-alive.
    const Case cases[] = {
        {200, 11, json, true, 2445}, {200, 11, json, false, 11},
        {200, 10, json, true, 11},   {200, 10, json, false, 0},
        {401, 11, {}, true, 0},      {405, 11, {{"allow", "GET,HEAD"}}, true, 0},
        {429, 11, {}, false, 0},     {200, 11, two, true, 123456789},
    };
    for (const auto& c : cases) {
        // The text already there shows that the function appends: a version that cleared or
        // overwrote its output would fail the comparison.
        std::string ours = "kept";
        append_response_head(ours, c.status, c.version, c.headers, c.keep_alive, c.length);
        EXPECT_EQ(ours, "kept" + beast_head(c.status, c.version, c.headers, c.keep_alive, c.length))
            << c.status << " HTTP/" << c.version << " keep-alive " << c.keep_alive;
    }
}

}  // namespace
}  // namespace zemvari::net
