#pragma once
// A throw-away self-signed certificate and key for a test's server, made by the openssl tool.

#include "zemvari/net/tls_config.h"

#include <unistd.h>

#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace zemvari::net::testing {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Made in a folder under folder, removed again before it returns.
inline std::expected<TlsServerConfig, std::string> throwaway_tls(
    const std::filesystem::path& folder) {
    const auto made = folder / ("throwaway-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(made);
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=localhost -keyout '" +
        (made / "key.pem").string() + "' -out '" + (made / "cert.pem").string() + "' 2>/dev/null";
    std::expected<TlsServerConfig, std::string> config = std::unexpected("openssl req failed");
    if (std::system(command.c_str()) == 0) {
        config =
            tls_server_config_from_pem(read_file(made / "cert.pem"), read_file(made / "key.pem"));
    }
    std::filesystem::remove_all(made);
    return config;
}

}  // namespace zemvari::net::testing
