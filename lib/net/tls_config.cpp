#include "zemvari/net/tls_config.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>

#include <array>

namespace zemvari::net {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;

namespace {

// ALPN wire format: each name preceded by its length, in the server's order of preference.
constexpr std::string_view kServerProtocols{"\x02h2\x08http/1.1", 12};

// The suites and groups a modern TLS stack offers by default: ECDHE with AES-GCM or
// ChaCha20-Poly1305 for TLS 1.2, the three standard suites for TLS 1.3.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kTls13Ciphersuites =
    "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kGroups = "X25519:P-256:P-384";

std::string openssl_error_text() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown TLS library error";
    std::array<char, 256> text{};
    ERR_error_string_n(code, text.data(), text.size());
    return text.data();
}

// The first of the server's protocols that the client offers; a client offering none of them
// ends its handshake with the no_application_protocol alert.
int select_alpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                unsigned int inlen, void*) {
    unsigned char* chosen = nullptr;
    const auto* server = reinterpret_cast<const unsigned char*>(kServerProtocols.data());
    if (SSL_select_next_proto(&chosen, outlen, server,
                              static_cast<unsigned int>(kServerProtocols.size()), in,
                              inlen) != OPENSSL_NPN_NEGOTIATED) {
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    }
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

}  // namespace

CryptoProviderInstall install_crypto_provider() {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    if (OSSL_PROVIDER_available(nullptr, "default") == 1) {
        return CryptoProviderInstall::AlreadyInstalled;
    }
    // Loaded for the life of the process, like the provider it stands in for.
    OSSL_PROVIDER_load(nullptr, "default");
    return CryptoProviderInstall::Installed;
}

std::expected<TlsServerConfig, std::string> tls_server_config_from_pem(std::string_view cert_pem,
                                                                       std::string_view key_pem) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    SSL_CTX* native = context->native_handle();
    boost::system::error_code ec;
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                             ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                             ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                         ec);
    if (ec) return std::unexpected(ec.message());
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(native, kTls12Ciphers) != 1 ||
        SSL_CTX_set_ciphersuites(native, kTls13Ciphersuites) != 1 ||
        SSL_CTX_set1_groups_list(native, kGroups) != 1) {
        return std::unexpected(openssl_error_text());
    }
    // Idle connections give their read and write buffers back.
    SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
    context->use_certificate_chain(asio::buffer(cert_pem.data(), cert_pem.size()), ec);
    if (ec) return std::unexpected(fmt::format("certificate: {}", ec.message()));
    context->use_private_key(asio::buffer(key_pem.data(), key_pem.size()), ssl::context::pem, ec);
    if (ec) return std::unexpected(fmt::format("private key: {}", ec.message()));
    if (SSL_CTX_check_private_key(native) != 1) {
        return std::unexpected(fmt::format("private key: {}", openssl_error_text()));
    }
    SSL_CTX_set_alpn_select_cb(native, select_alpn, nullptr);
    return TlsServerConfig{std::move(context)};
}

}  // namespace zemvari::net
