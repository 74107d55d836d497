#pragma once
// Where the providers live: the build-time origins of the sign-in flows and the OAuth client id.
// The program a user runs carries the real values; a second program built from the same sources
// with local stand-ins drives the end-to-end tests. Nothing at run time can change them.

#include <string>

namespace zemvari::signin {

struct ProviderEndpoints {
    std::string oauth_origin;              // OAuth authorization server (authorize and token)
    std::string api_origin;                // names the namespaced claim "{api_origin}/auth"
    std::string oauth_client_id;           // sent with both OAuth requests
    std::string claude_origin;             // the Claude web app
    std::string openai_platform_origin;    // OpenAI platform (API keys)
    std::string gemini_origin;             // Google AI Studio (API keys)
    std::string anthropic_console_origin;  // Anthropic console (admin keys)
    std::string project_page;              // the maker's project page, in the token User-Agent
    // PEM certificates that alone are trusted for the token endpoint; empty: the system's roots.
    std::string token_trust_anchors_pem;
};

// The values this program was built with; managed as state for the sign-in commands.
ProviderEndpoints compiled_provider_endpoints();

}  // namespace zemvari::signin
