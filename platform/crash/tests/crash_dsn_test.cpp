#include "zemvari/platform/crash_dsn.h"

#include <gtest/gtest.h>

namespace zemvari::platform {
namespace {

struct DsnCase {
    const char* name;
    const char* dsn;
    CrashTransport transport;
    const char* envelope_url;  // nullptr: refused
    friend void PrintTo(const DsnCase& c, std::ostream* out) { *out << c.name; }
};

class CrashDsnTest : public ::testing::TestWithParam<DsnCase> {};

TEST_P(CrashDsnTest, ParsesOrRefuses) {
    const DsnCase& c = GetParam();
    auto parsed = parse_crash_dsn(c.dsn, c.transport);
    if (c.envelope_url == nullptr) {
        EXPECT_FALSE(parsed.has_value()) << c.dsn;
        return;
    }
    ASSERT_TRUE(parsed.has_value()) << c.dsn << ": " << parsed.error();
    EXPECT_EQ(parsed->envelope_url, c.envelope_url);
    EXPECT_EQ(parsed->public_key, "0123456789abcdef0123456789abcdef");
}

constexpr auto kHttps = CrashTransport::HttpsOnly;
constexpr auto kLoopback = CrashTransport::AllowLoopbackHttpForTests;

INSTANTIATE_TEST_SUITE_P(
    Endpoints, CrashDsnTest,
    ::testing::Values(
        DsnCase{"https_ingest",
                "https://0123456789abcdef0123456789abcdef@o1.ingest.example.io/4507", kHttps,
                "https://o1.ingest.example.io/api/4507/envelope/"},
        DsnCase{"secret_port_and_path_prefix",
                "https://0123456789abcdef0123456789abcdef:old-secret@ingest.example.io:8443/"
                "relay/17/",
                kHttps, "https://ingest.example.io:8443/relay/api/17/envelope/"},
        DsnCase{"loopback_http_in_tests", "http://0123456789abcdef0123456789abcdef@127.0.0.1:9/42",
                kLoopback, "http://127.0.0.1:9/api/42/envelope/"},
        DsnCase{"loopback_http_without_switch",
                "http://0123456789abcdef0123456789abcdef@127.0.0.1:9/42", kHttps, nullptr},
        DsnCase{"http_localhost", "http://0123456789abcdef0123456789abcdef@localhost:9/42",
                kLoopback, nullptr},
        DsnCase{"http_other_host", "http://0123456789abcdef0123456789abcdef@ingest.example.io/42",
                kLoopback, nullptr},
        DsnCase{"ftp", "ftp://0123456789abcdef0123456789abcdef@ingest.example.io/42", kHttps,
                nullptr},
        DsnCase{"no_public_key", "https://ingest.example.io/42", kHttps, nullptr},
        DsnCase{"no_project_id", "https://0123456789abcdef0123456789abcdef@ingest.example.io/",
                kHttps, nullptr},
        DsnCase{"project_id_not_numeric",
                "https://0123456789abcdef0123456789abcdef@ingest.example.io/abc", kHttps, nullptr},
        DsnCase{"not_a_url", "not a url", kHttps, nullptr}, DsnCase{"empty", "", kHttps, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zemvari::platform
