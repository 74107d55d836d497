#pragma once
// The TLS library under the HTTPS server: the process-wide crypto provider and the server
// configuration built from PEM text.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace boost::asio::ssl {
class context;
}

namespace zemvari::net {

enum class CryptoProviderInstall { Installed, AlreadyInstalled };

// Makes OpenSSL 3's default provider the process-wide provider of the server's TLS. A second
// call finds it in place and says so; it never fails.
CryptoProviderInstall install_crypto_provider();

// A TLS server configuration: TLS 1.2 and 1.3, forward-secret AEAD suites only, ALPN offering
// "h2" then "http/1.1". Shared by every connection of one server.
struct TlsServerConfig {
    std::shared_ptr<boost::asio::ssl::context> context;
};

// Builds the configuration from a PEM certificate chain and a PEM private key.
std::expected<TlsServerConfig, std::string> tls_server_config_from_pem(std::string_view cert_pem,
                                                                       std::string_view key_pem);

}  // namespace zemvari::net
