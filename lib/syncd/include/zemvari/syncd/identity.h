#pragma once
// The daemon's identity files: the shared secret, the self-signed certificate with its key, and
// the certificate fingerprint that paired devices pin.

#include "zemvari/syncd/config.h"
#include "zemvari/syncd/daemon_error.h"

#include <filesystem>
#include <string>

namespace zemvari::syncd {

inline constexpr std::size_t kSharedSecretBytes = 32;
inline constexpr int kCertificateValidityDays = 7300;

// Makes shared_secret.txt (base64 of 32 random bytes, owner-only) unless it is present; a
// present file is never examined or rewritten.
DaemonResult<void> ensure_shared_secret(const DaemonConfig& config);

// Makes cert.pem and key.pem anew unless both are present: an ECDSA P-256 certificate for
// "lanternix.local", "localhost" and "{hostname}.local", valid from a day ago for 7300 days.
DaemonResult<void> ensure_certificate(const DaemonConfig& config);

// 64 lower-case hex digits of the SHA-256 of the first certificate's DER in the PEM file;
// sections of other kinds are skipped.
DaemonResult<std::string> certificate_fingerprint(const std::filesystem::path& cert_path);

}  // namespace zemvari::syncd
