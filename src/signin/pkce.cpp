/*
 * Draws random tokens and derives the PKCE S256 challenge, which lets the verifier stay private
 * until the code is exchanged.
 */
#include "zemvari/signin/pkce.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <vector>

#include "zemvari/platform/fatal.h"
#include "zemvari/text/base64.h"

namespace zemvari::signin {

namespace {

constexpr std::size_t kVerifierBytes = 32;

}  // namespace

std::string pkce_random_token(std::size_t count) {
    // OpenSSL's generator keeps one instance per thread, seeded from the operating system.
    std::vector<std::uint8_t> bytes(count);
    // RAND_bytes reports success only as 1. A count of zero skips the draw and encodes no bytes.
    if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        platform::fatal_error("could not draw random bytes from the OS random source");
    }
    return text::base64url_encode(bytes);
}

std::string pkce_code_verifier() {
    return pkce_random_token(kVerifierBytes);
}

std::string pkce_challenge_s256(std::string_view verifier) {
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    // Hashes the verifier's encoded text, not the random bytes behind it.
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    return text::base64url_encode(digest);
}

}  // namespace zemvari::signin
