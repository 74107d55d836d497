#pragma once
// How the window's page requests are answered from the compiled-in assets.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zemvari/platform/context.h"

namespace zemvari::platform {

struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    std::optional<std::string> content_security_policy;  // sent with HTML assets only
};

// The policy with `hashes` appended to its script-src directive (added when missing).
std::string csp_with_script_hashes(std::string_view policy, const std::vector<std::string>& hashes);

// Content type by the key's extension.
std::string content_type_for(std::string_view key);

// Looks the path up as-is, with ".html", with "/index.html", then falls back to the page
// document; unknown paths are answered with the page document.
AssetResponse answer_asset_request(const AssetSource& assets, std::string_view request_path,
                                   std::string_view policy);

}  // namespace zemvari::platform
