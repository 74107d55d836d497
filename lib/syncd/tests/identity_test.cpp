#include "zemvari/syncd/identity.h"

#include "temp_folder.h"
#include "zemvari/text/base64.h"
#include "zemvari/text/hex.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <vector>

namespace zemvari::syncd {
namespace {

using testing::mode_of;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Cert = std::unique_ptr<X509, X509Free>;

Cert parse_certificate(const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    return Cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

std::string der_sha256_hex(X509* cert) {
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert, &der);
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(der, static_cast<std::size_t>(length), digest.data());
    OPENSSL_free(der);
    return text::hex_lower(digest);
}

std::vector<std::string> dns_names(X509* cert) {
    std::vector<std::string> names;
    auto* list =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; list != nullptr && i < sk_GENERAL_NAME_num(list); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(list, i);
        if (name->type != GEN_DNS) continue;
        names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                           ASN1_STRING_length(name->d.dNSName));
    }
    GENERAL_NAMES_free(list);
    return names;
}

class IdentityTest : public ::testing::Test {
  protected:
    TempFolder folder;
    DaemonConfig config =
        derive_daemon_config(folder / "syncd", folder / "state.json", "zemvari-test", kDaemonPort);
};

TEST_F(IdentityTest, NewSharedSecretIsOwnerOnlyBase64OfThirtyTwoBytes) {
    ASSERT_TRUE(ensure_shared_secret(config));
    const std::string text = read_file(config.shared_secret_path);
    EXPECT_EQ(text.size(), 44u);
    EXPECT_TRUE(text.ends_with('='));
    EXPECT_EQ(text.find('\n'), std::string::npos);
    const auto bytes = text::base64_decode_strict(text);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), kSharedSecretBytes);
    EXPECT_EQ(mode_of(config.shared_secret_path), 0600u);
    EXPECT_EQ(mode_of(folder / "syncd"), 0700u);
}

TEST_F(IdentityTest, PresentSharedSecretIsNeverRewritten) {
    std::filesystem::create_directories(folder / "syncd");
    write_file(config.shared_secret_path, "  not base64 at all\n");
    ASSERT_TRUE(ensure_shared_secret(config));
    EXPECT_EQ(read_file(config.shared_secret_path), "  not base64 at all\n");
}

TEST_F(IdentityTest, NewCertificateCarriesTheNamesKeyAndValidity) {
    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(ensure_certificate(config));
    const std::string cert_pem = read_file(config.cert_path);
    const std::string key_pem = read_file(config.key_path);
    EXPECT_TRUE(key_pem.starts_with("-----BEGIN PRIVATE KEY-----\n"));  // PKCS#8
    EXPECT_EQ(mode_of(config.key_path), 0600u);

    const Cert cert = parse_certificate(cert_pem);
    ASSERT_TRUE(cert);
    EXPECT_EQ(dns_names(cert.get()),
              (std::vector<std::string>{"lanternix.local", "localhost", "zemvari-test.local"}));
    EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ecdsa_with_SHA256);
    EVP_PKEY* public_key = X509_get0_pubkey(cert.get());
    ASSERT_NE(public_key, nullptr);
    char curve[64] = {};
    ASSERT_TRUE(EVP_PKEY_get_group_name(public_key, curve, sizeof curve, nullptr));
    EXPECT_STREQ(curve, "prime256v1");
    EXPECT_EQ(X509_get_extension_flags(cert.get()) & EXFLAG_CA, 0u);

    std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(
        BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> private_key(
        PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    ASSERT_TRUE(private_key);
    EXPECT_EQ(X509_check_private_key(cert.get(), private_key.get()), 1);

    int days = 0;
    int seconds = 0;
    ASSERT_TRUE(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert.get()),
                               X509_get0_notAfter(cert.get())));
    EXPECT_EQ(days, kCertificateValidityDays + 1);
    EXPECT_EQ(seconds, 0);
    std::time_t day_ago = before - 86400 - 5;
    EXPECT_GT(X509_cmp_time(X509_get0_notBefore(cert.get()), &day_ago), 0);
    day_ago = before - 86400 + 60;
    EXPECT_LT(X509_cmp_time(X509_get0_notBefore(cert.get()), &day_ago), 0);
}

TEST_F(IdentityTest, BothPresentFilesAreKept) {
    ASSERT_TRUE(ensure_certificate(config));
    const std::string cert_pem = read_file(config.cert_path);
    const std::string key_pem = read_file(config.key_path);
    ASSERT_TRUE(ensure_certificate(config));
    EXPECT_EQ(read_file(config.cert_path), cert_pem);
    EXPECT_EQ(read_file(config.key_path), key_pem);
}

TEST_F(IdentityTest, OneMissingFileRemakesBoth) {
    for (const bool drop_key : {true, false}) {
        SCOPED_TRACE(drop_key ? "key missing" : "certificate missing");
        ASSERT_TRUE(ensure_certificate(config));
        const std::string cert_pem = read_file(config.cert_path);
        const std::string key_pem = read_file(config.key_path);
        const auto fingerprint = certificate_fingerprint(config.cert_path);
        std::filesystem::remove(drop_key ? config.key_path : config.cert_path);

        ASSERT_TRUE(ensure_certificate(config));
        EXPECT_NE(read_file(config.cert_path), cert_pem);
        EXPECT_NE(read_file(config.key_path), key_pem);
        EXPECT_NE(certificate_fingerprint(config.cert_path), fingerprint);
    }
}

TEST_F(IdentityTest, NonAsciiHostLabelFailsCertificateGeneration) {
    config.hostname = "zemvari-büro";
    const auto made = ensure_certificate(config);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), DaemonErrorKind::CertificateGeneration);
    EXPECT_TRUE(made.error().message().starts_with("certificate generation failed: "));
    EXPECT_FALSE(std::filesystem::exists(config.cert_path));
    EXPECT_FALSE(std::filesystem::exists(config.key_path));
}

TEST_F(IdentityTest, FingerprintIsTheFirstCertificatesDerDigest) {
    ASSERT_TRUE(ensure_certificate(config));
    const std::string cert_pem = read_file(config.cert_path);
    const std::string key_pem = read_file(config.key_path);
    const Cert cert = parse_certificate(cert_pem);
    const std::string expected = der_sha256_hex(cert.get());

    const auto fingerprint = certificate_fingerprint(config.cert_path);
    ASSERT_TRUE(fingerprint);
    EXPECT_EQ(*fingerprint, expected);
    EXPECT_EQ(certificate_fingerprint(config.cert_path), fingerprint);  // stable

    // A key section first is skipped; of two certificates the first counts.
    DaemonConfig other = config;
    other.cert_path = folder / "other-cert.pem";
    other.key_path = folder / "other-key.pem";
    ASSERT_TRUE(ensure_certificate(other));
    const auto bundle = folder / "bundle.pem";
    write_file(bundle, key_pem + cert_pem + read_file(other.cert_path));
    EXPECT_EQ(certificate_fingerprint(bundle), expected);
}

TEST(FingerprintTest, FilesWithoutAUsableCertificateFail) {
    TempFolder folder;
    const std::string junk_key = "-----BEGIN PRIVATE KEY-----\n@@@@\n-----END PRIVATE KEY-----\n";
    write_file(folder / "key-only.pem",
               "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    write_file(folder / "malformed-first.pem",
               junk_key + "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");

    const auto key_only = certificate_fingerprint(folder / "key-only.pem");
    ASSERT_FALSE(key_only);
    EXPECT_EQ(key_only.error().message(), "certificate PEM does not contain a certificate");

    const auto malformed = certificate_fingerprint(folder / "malformed-first.pem");
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error().kind(), DaemonErrorKind::Io);

    const auto missing = certificate_fingerprint(folder / "missing.pem");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with("I/O error: "));
}

}  // namespace
}  // namespace zemvari::syncd
