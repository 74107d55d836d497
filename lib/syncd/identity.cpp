/*
 * Makes the daemon's lasting identity on first start: a random shared secret, and a self-signed
 * certificate with its private key. The ensure functions leave existing files alone, so later
 * starts keep the same identity. certificate_fingerprint reads the certificate back from disk and
 * hashes it, so it must run after ensure_certificate. OpenSSL failures are turned into DaemonError
 * text by openssl_error, which also empties the thread's error queue.
 */
#include "zemvari/syncd/identity.h"

#include "zemvari/syncd/config_files.h"
#include "zemvari/text/base64.h"
#include "zemvari/text/hex.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fmt/core.h>

#include <array>
#include <ctime>
#include <memory>
#include <vector>

namespace zemvari::syncd {

namespace {

// The free function is part of the type, so the smart pointers below need no stored function
// pointer, and each early return releases its OpenSSL object.
template <auto Free>
struct OpenSslDeleter {
    template <typename T>
    void operator()(T* pointer) const {
        Free(pointer);
    }
};
template <typename T, auto Free>
using OpenSslPtr = std::unique_ptr<T, OpenSslDeleter<Free>>;

using BioPtr = OpenSslPtr<BIO, BIO_free_all>;
using KeyPtr = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;
using CertPtr = OpenSslPtr<X509, X509_free>;
using BignumPtr = OpenSslPtr<BIGNUM, BN_free>;
using NamesPtr = OpenSslPtr<GENERAL_NAMES, GENERAL_NAMES_free>;

constexpr const char* kSubjectCommonName = "zemvari-syncd self signed cert";
constexpr long kSecondsPerDay = 86400;

// The newest OpenSSL error of this thread as text, clearing the queue.
std::string openssl_error(std::string_view what) {
    // ERR_get_error takes the earliest queued entry. The rest are dropped so that they cannot be
    // reported with a later, unrelated failure.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return std::string(what);
    std::array<char, 256> text{};
    ERR_error_string_n(code, text.data(), text.size());
    return fmt::format("{}: {}", what, text.data());
}

// BIO_get_mem_data only points into the BIO's own buffer, so the text is copied before the BIO is
// freed.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// Builds the list for the subject alternative names, which the returned pointer owns together with
// its entries. One name outside ASCII fails the whole list, because an IA5String holds only ASCII.
DaemonResult<NamesPtr> dns_names(const std::vector<std::string>& names) {
    NamesPtr list(sk_GENERAL_NAME_new_null());
    if (!list) return std::unexpected(DaemonError::certificate_generation(openssl_error("names")));
    for (const std::string& name : names) {
        for (const char c : name) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                return std::unexpected(DaemonError::certificate_generation(
                    fmt::format("DNS name is not ASCII: {}", name)));
            }
        }
        ASN1_IA5STRING* text = ASN1_IA5STRING_new();
        if (text == nullptr ||
            ASN1_STRING_set(text, name.data(), static_cast<int>(name.size())) != 1) {
            ASN1_IA5STRING_free(text);
            return std::unexpected(DaemonError::certificate_generation(openssl_error("DNS name")));
        }
        GENERAL_NAME* entry = GENERAL_NAME_new();
        if (entry == nullptr) {
            ASN1_IA5STRING_free(text);
            return std::unexpected(DaemonError::certificate_generation(openssl_error("DNS name")));
        }
        // From here entry owns text, so the failure path below frees only entry. A successful push
        // in turn hands entry to the list.
        GENERAL_NAME_set0_value(entry, GEN_DNS, text);
        if (sk_GENERAL_NAME_push(list.get(), entry) == 0) {
            GENERAL_NAME_free(entry);
            return std::unexpected(DaemonError::certificate_generation(openssl_error("DNS name")));
        }
    }
    return list;
}

struct CertificatePem {
    std::string certificate;
    std::string private_key;
};

// Works in memory only; ensure_certificate writes the files. The names are checked first, so a bad
// one fails before a key is generated.
DaemonResult<CertificatePem> generate_certificate(const std::vector<std::string>& names) {
    auto fail = [](std::string_view step) {
        return std::unexpected(DaemonError::certificate_generation(openssl_error(step)));
    };
    auto san = dns_names(names);
    if (!san) return std::unexpected(san.error());

    std::time_t now = std::time(nullptr);
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) return fail("key generation");

    CertPtr cert(X509_new());
    if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) return fail("certificate");
    // At most 63 random bits keep the serial non-negative and within eight bytes.
    BignumPtr serial(BN_new());
    if (!serial || BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
        return fail("serial number");
    }
    // The validity starts 86400 seconds, one day, before now, so that a client whose clock runs
    // somewhat behind does not see a certificate from the future.
    if (X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, -kSecondsPerDay, &now) == nullptr ||
        X509_time_adj_ex(X509_getm_notAfter(cert.get()), kCertificateValidityDays, 0, &now) ==
            nullptr) {
        return fail("validity");
    }
    X509_NAME* subject = X509_get_subject_name(cert.get());
    // Issuer and subject are the same name, as a self-signed certificate needs.
    if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(kSubjectCommonName), -1,
                                   -1, 0) != 1 ||
        X509_set_issuer_name(cert.get(), subject) != 1) {
        return fail("subject");
    }
    if (X509_set_pubkey(cert.get(), key.get()) != 1) return fail("public key");
    // The extension is encoded into the certificate as a copy, so san still owns its list.
    if (X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, san->get(), 0, X509V3_ADD_DEFAULT) !=
        1) {
        return fail("subject alternative names");
    }
    // Signing comes last because the signature covers the fields set above. X509_sign returns the
    // signature's size, so 0 is the failure.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return fail("signing");

    BioPtr cert_pem(BIO_new(BIO_s_mem()));
    BioPtr key_pem(BIO_new(BIO_s_mem()));
    // No cipher or passphrase is given: the key is written as unencrypted PEM, which the daemon
    // can load unattended.
    if (!cert_pem || !key_pem || PEM_write_bio_X509(cert_pem.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(key_pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1) {
        return fail("PEM output");
    }
    return CertificatePem{bio_text(cert_pem.get()), bio_text(key_pem.get())};
}

DaemonResult<void> write_daemon_file(const std::filesystem::path& path, std::string_view content,
                                     FileVisibility visibility) {
    if (auto written = write_file_atomically(path, content, visibility); !written) {
        return std::unexpected(DaemonError::io(written.error()));
    }
    return {};
}

}  // namespace

// A present file is kept without a look at its content; read_shared_secret finds out later whether
// it decodes.
DaemonResult<void> ensure_shared_secret(const DaemonConfig& config) {
    if (file_present(config.shared_secret_path)) return {};
    std::array<std::uint8_t, kSharedSecretBytes> secret{};
    if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1) {
        return std::unexpected(DaemonError::io(openssl_error("random source")));
    }
    const std::string text = text::base64_encode(secret);
    // The raw bytes are wiped from the stack as soon as they are encoded.
    OPENSSL_cleanse(secret.data(), secret.size());
    return write_daemon_file(config.shared_secret_path, text, FileVisibility::OwnerOnly);
}

// With either file missing both are made anew, since a key fits only its own certificate; the
// fingerprint then changes too. While both exist, a changed config.hostname does not reach the
// certificate's names.
DaemonResult<void> ensure_certificate(const DaemonConfig& config) {
    if (file_present(config.cert_path) && file_present(config.key_path)) return {};
    // The two paths may lie in different folders, and both folders must exist before anything is
    // removed or written.
    for (const auto& path : {config.cert_path, config.key_path}) {
        if (auto created = create_private_folders(path.parent_path()); !created) {
            return std::unexpected(DaemonError::io(created.error()));
        }
    }
    auto pem = generate_certificate({"lanternix.local", "localhost", config.hostname + ".local"});
    if (!pem) return std::unexpected(pem.error());
    // A leftover key must not outlive a failed key write next to the new certificate: with one
    // of the two files missing, the next start makes both again.
    std::error_code ignored;
    std::filesystem::remove(config.key_path, ignored);
    if (auto written =
            write_daemon_file(config.cert_path, pem->certificate, FileVisibility::Readable);
        !written) {
        return written;
    }
    return write_daemon_file(config.key_path, pem->private_key, FileVisibility::OwnerOnly);
}

// Gives the SHA-256 of the first certificate's DER bytes as 64 lowercase hex digits. Other PEM
// sections before it, such as a private key, are skipped.
DaemonResult<std::string> certificate_fingerprint(const std::filesystem::path& cert_path) {
    auto content = read_file_bytes(cert_path);
    if (!content) return std::unexpected(DaemonError::io(content.error().message));
    // The BIO reads straight from content without copying, so content must outlive it.
    BioPtr input(BIO_new_mem_buf(content->data(), static_cast<int>(content->size())));
    if (!input) return std::unexpected(DaemonError::io(openssl_error("PEM reader")));
    // Cleared so that the error examined after a failed read comes from this parsing and not from
    // earlier work on the thread.
    ERR_clear_error();
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        if (PEM_read_bio(input.get(), &name, &header, &data, &length) != 1) {
            const unsigned long code = ERR_peek_last_error();
            // No further start line means the input ended, or was empty, without a certificate.
            // Other errors mean a damaged section.
            if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) {
                ERR_clear_error();
                return std::unexpected(DaemonError::no_certificate_in_pem());
            }
            return std::unexpected(DaemonError::io(openssl_error("malformed PEM section")));
        }
        const bool is_certificate = std::string_view(name) == PEM_STRING_X509;
        std::string fingerprint;
        if (is_certificate) {
            std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
            SHA256(data, static_cast<std::size_t>(length), digest.data());
            fingerprint = text::hex_lower(digest);
        }
        // PEM_read_bio allocates all three for each section, so they are freed on every round, and
        // the return waits until after that.
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
        if (is_certificate) return fingerprint;
    }
}

}  // namespace zemvari::syncd
