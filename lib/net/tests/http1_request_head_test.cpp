// The checks after Beast's parser: which heads the session serves and which it refuses, with
// which status.
#include "../http1_request_head.h"
#include "../request_authority.h"

#include <gtest/gtest.h>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <optional>
#include <string>

namespace zemvari::net {
namespace {

namespace http = boost::beast::http;

// The status the head is refused with, none when it is served, as the session has the head
// once Beast's parser has read it, and whether the parser decodes a chunked body.
std::optional<unsigned> refusal(const std::string& head_text) {
    http::request_parser<http::empty_body> parser;
    parser.eager(false);
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(head_text), ec);
    EXPECT_TRUE(parser.is_header_done()) << head_text << ": " << ec.message();
    return request_head_refusal(parser.get().base(), parser.chunked());
}

TEST(Http1RequestHead, HostValues) {
    struct Case {
        const char* host;
        bool servable;
    };
    for (const auto& [host, expected] : {
             Case{"localhost", true}, Case{"127.0.0.1:7642", true}, Case{"a-b.c_d~e", true},
             Case{"x:", true}, Case{"[::1]:8443", true}, Case{"%41x", true},
             Case{"a!b", true}, Case{"x/y", false}, Case{"u@x", false},
             Case{"x:http", false}, Case{"x:1:2", false}, Case{"[::1", false},
             Case{"ex ample", false}, Case{"", false}, Case{":7642", false}, Case{":", false}}) {
        const auto refused = refusal(std::string("GET / HTTP/1.1\r\nHost: ") + host + "\r\n\r\n");
        EXPECT_EQ(refused, expected ? std::nullopt : std::optional<unsigned>(400)) << host;
        EXPECT_EQ(valid_host(host), expected) << host;
    }
}

TEST(Http1RequestHead, HostCountAndTransferEncodingByVersion) {
    constexpr std::optional<unsigned> kServed;
    struct Case {
        const char* fields;
        const char* version;
        std::optional<unsigned> refusal;
    };
    for (const auto& [fields, version, expected] : {
             Case{"", "1.1", 400},
             Case{"", "1.0", kServed},
             Case{"Host: x\r\nHost: x\r\n", "1.1", 400},
             Case{"Host: x\r\nHost: x\r\n", "1.0", 400},
             Case{"Host: x\r\nTransfer-Encoding: chunked\r\n", "1.1", kServed},
             Case{"Host: x\r\nTransfer-Encoding: Chunked\r\n", "1.1", kServed},
             Case{"Host: x\r\ntransfer-encoding: chunked\r\n", "1.0", 400},
             Case{"Host: x\r\nTransfer-Encoding: gzip\r\n", "1.1", 400},
             Case{"Host: x\r\nTransfer-Encoding: chunked, gzip\r\n", "1.1", 400},
             Case{"Host: x\r\nTransfer-Encoding: chunked, chunked\r\n", "1.1", 400},
             Case{"Host: x\r\nTransfer-Encoding: chunked, gzip\r\nTransfer-Encoding: chunked\r\n",
                  "1.1", 400},
             // Codings the session cannot decode, before the chunked one that frames the body.
             Case{"Host: x\r\nTransfer-Encoding: gzip, chunked\r\n", "1.1", 501},
             Case{"Host: x\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", "1.1",
                  501},
             Case{"Host: x\r\nTransfer-Encoding: gzip, chunked\r\n", "1.0", 400},
             Case{"Host: x\r\nContent-Length: 3\r\n", "1.1", kServed}}) {
        EXPECT_EQ(refusal(std::string("POST / HTTP/") + version + "\r\n" + fields + "\r\n"),
                  expected)
            << fields << " HTTP/" << version;
    }
}

}  // namespace
}  // namespace zemvari::net
