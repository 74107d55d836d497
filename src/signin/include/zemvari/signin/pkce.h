#pragma once
// The PKCE values of the ChatGPT sign-in (S256) and its OAuth state, from the OS CSPRNG.

#include <cstddef>
#include <string>
#include <string_view>

namespace zemvari::signin {

// 32 random bytes as unpadded base64url: 43 characters.
std::string pkce_code_verifier();

// Unpadded base64url of SHA-256 over the verifier's characters: 43 characters.
std::string pkce_challenge_s256(std::string_view verifier);

// `count` random bytes as unpadded base64url.
std::string pkce_random_token(std::size_t count);

}  // namespace zemvari::signin
