// The one translation unit that differs between the program and its stand-in twin: the build
// settings below are compile definitions of the target that compiles it.

#include "zemvari/signin/provider_endpoints.h"

namespace zemvari::signin {

ProviderEndpoints compiled_provider_endpoints() {
    return ProviderEndpoints{.oauth_origin = ZEMVARI_OAUTH_ORIGIN,
                             .api_origin = ZEMVARI_OPENAI_API_ORIGIN,
                             .oauth_client_id = ZEMVARI_OAUTH_CLIENT_ID,
                             .claude_origin = ZEMVARI_CLAUDE_ORIGIN,
                             .openai_platform_origin = ZEMVARI_OPENAI_PLATFORM_ORIGIN,
                             .gemini_origin = ZEMVARI_GEMINI_ORIGIN,
                             .anthropic_console_origin = ZEMVARI_ANTHROPIC_CONSOLE_ORIGIN,
                             .project_page = ZEMVARI_PROJECT_PAGE,
                             .token_trust_anchors_pem =
#ifdef ZEMVARI_TOKEN_TRUST_ANCHORS_HEADER
#include ZEMVARI_TOKEN_TRUST_ANCHORS_HEADER
#else
            "",
#endif
    };
}

}  // namespace zemvari::signin
